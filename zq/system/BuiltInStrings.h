// BuiltInStrings.h: the framework's own texts in nine languages (the start-up failure message,
// the error-code message, the edit commands, the OpenGL renderer's failures, the progress
// bar's time units), and the safe formatting of the texts that are printf formats.
//
// GetBuiltInStringTable builds the table once, on the first call (on any thread; concurrent
// first calls build it once), and hands every caller the same table. Its ids are entered
// into KnownStringIds.
//
// Some texts are printf formats (EXCEPTION_ID takes the error number, the GL_ERROR_MESSAGE
// texts the error number and its text, the ERRORPNG texts a file name). A skin's string
// table may replace them, so FormatTableText formats a table's text only when its conversions
// are exactly those of the built-in text, in the same order; any other text, a missing one
// included, is replaced by the built-in text in the table's languages.
#pragma once

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/system/StringTable.h"

namespace ZQ {

// The one built-in table.
RCPtr<LStringTable> GetBuiltInStringTable();

// The text of the built-in id `id`, from `table` (null: the built-in table itself) when its
// conversions are the built-in text's, else the built-in text in the table's languages,
// formatted with the arguments (as WideString::Format: %d an int32_t, %s a UTF-16 text). An
// id that is not a built-in one gives the empty string.
WideString FormatTableText(const LStringTable* table, const char16_t* id, ...);

}  // namespace ZQ
