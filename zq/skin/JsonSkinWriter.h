// JsonSkinWriter.h: writes the application descriptor back into a developer skin folder as
// the JSON documents JsonSkin.h reads: "Application.dsc" in the folder "AppSkins", the skin
// "Framework.Skinning" in "SharedComponents/Skins" as a file of its own, each externally
// stored control skin once per save as "AppSkins/<class>/<skin>.skn", and the string-table
// header "GeneratedCode/StringTables.h" for the application's sources.
//
// Documents are ordered objects (keys in the order the writer adds them), indented with one
// tab per level, without a line feed after the last brace. Components are written only when
// something refers to them.
//
// The file operations catch every exception and return E_FAIL; the text of the failure is
// kept as GetLastSkinReadError (JsonSkin.h) reports it.
//
// Threads: the user-interface thread.
#pragma once

#include <set>
#include <string>

#include "zq/skin/JsonSkin.h"

namespace ZQ {

using WrittenControlSkins = std::set<ControlSkinKey>;

ZQRESULT WriteApplicationDescriptorFile(const RCPtr<LApplicationDescriptor>& descriptor,
                                        const WideString& root, const WideString& fileName,
                                        bool fullMode = true);
// folderChoice 0: root/AppSkins; 1: root/SharedComponents/Skins.
ZQRESULT WriteAppSkinFile(const RCPtr<LAppSkin>& skin, const WideString& root, int folderChoice,
                          bool fullMode, WrittenControlSkins& written);
ZQRESULT WriteControlSkinFile(const RCPtr<LSkinDescriptor>& skin, const WideString& className,
                              const WideString& root, WrittenControlSkins& written);
// Creates or truncates the file and writes the bytes; throws "failed to write file".
void WriteTextFile(const WideString& path, const std::string& bytes);

// The application descriptor document as text (what WriteApplicationDescriptorFile writes,
// the nested files aside, which it does not write).
std::string BuildApplicationDescriptorText(const RCPtr<LApplicationDescriptor>& descriptor);

// "StringTables.h" in skinFolder/GeneratedCode: S_OK when written, 1 when it already held
// that text, E_FAIL when it could not be opened; other failures throw.
ZQRESULT WriteStringTablesHeader(const LApplicationDescriptor& descriptor,
                                 const WideString& skinFolder);
// The header's text for the descriptor's string ids.
std::string BuildStringTablesHeader(const LApplicationDescriptor& descriptor);

}  // namespace ZQ
