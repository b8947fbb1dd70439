// OpenDocument.h: opening a document or a web address in the program the desktop associates
// with it (the device view's support button).
//
// The desktop's opener (xdg-open) is started directly, without a shell, with the document
// as its one argument, and the call waits until the opener has handed the document on: its
// exit status decides the result. A web address ("scheme:...") is passed as it stands; a
// path is first made native (Path.h), and a relative one that begins with '-' is given as
// "./-..." so that the opener cannot take it for an option.
#pragma once

#include <string>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

// S_OK when the opener took the document, E_FAIL for any failure (an empty text, a path
// that does not exist, no opener, no associated program).
ZQRESULT OpenDocument(const WideString& pathOrAddress);

// The program OpenDocument starts (looked up in PATH unless it holds a '/'); "xdg-open"
// unless set. For tests and for desktops with another opener.
void SetDocumentOpener(const std::string& program);

}  // namespace ZQ
