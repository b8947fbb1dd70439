// OpenDocument.h: opening a document or a web address in the program the desktop associates
// with it (the device view's support button).
//
// The desktop's opener (xdg-open) is started directly, without a shell, with the document
// as its one argument, and the call waits until the opener has handed the document on: its
// exit status decides the result. The wait is bounded (kDefaultOpenerWait), since an opener
// without a desktop to hand the document to runs the program itself and stays until it ends:
// an opener still running then counts as success, and a thread of its own reaps it later.
// When the process ignores SIGCHLD the system reaps the opener and its status is lost: an
// opener that started and ended then counts as success too. A web address ("scheme:...") is passed as it stands; a
// path is first made native (Path.h), and a relative one that begins with '-' is given as
// "./-..." so that the opener cannot take it for an option.
#pragma once

#include <chrono>
#include <string>

#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

// S_OK when the opener took the document, E_FAIL for any failure (an empty text, a path
// that does not exist, no opener, no associated program).
ZQRESULT OpenDocument(const WideString& pathOrAddress);

// How long OpenDocument waits for the opener to end.
inline constexpr std::chrono::milliseconds kDefaultOpenerWait{5000};

// The program OpenDocument starts (looked up in PATH unless it holds a '/'), "xdg-open"
// unless set, and how long it waits for it. For tests and for desktops with another opener.
void SetDocumentOpener(const std::string& program,
                       std::chrono::milliseconds wait = kDefaultOpenerWait);

}  // namespace ZQ
