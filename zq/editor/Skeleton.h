// Skeleton.h: the developer tool that writes a skeleton header and source for every class of
// the class list (ClassList.h) that the application's skins use, from the developer's two
// templates, and "AppControls_pch.h", which includes every skeleton header.
//
// Templates: SharedComponents/SkeletonTemplates/HeaderTemplate.h and SourceTemplate.cpp below
// the developer skin folder. Output: AppSkins/SkeletonSources/<class without its "L">.h and
// .cpp (rewritten on every run), and GeneratedCode/AppControls_pch.h (rewritten only when its
// text changes). A class gets files when its class name is "L" followed by an identifier (so
// no template, qualified name or path), its base class starts with "L", a control descriptor
// of an application skin has its type, and it is not one of the framework's own classes.
//
// Placeholders of the header template, replaced in this order: the line
// "#include \"$BaseNameNoL$.h\"\n" (removed when the base is a framework class),
// $CLASSNAMENOLTOUPPER$, $ClassNameNoL$, $ClassName$, $BaseNameNoL$, $BaseName$,
// $ChildrenDeclarations$, $ChildrenNotificationDeclarations$. Of the source template:
// $ClassNameNoL$, $ClassName$, $ChildrenDefinitions$, $ChildrenNotifiations$ (sic),
// $ChildrenNotificationMethods$. The children's texts come from the sub-controls of the
// first descriptor of the class; a child's name stands in its GetChild literal C-escaped.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zq/editor/ClassList.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ::SkinUtils {

inline constexpr char16_t kAppControlsHeaderName[] = u"AppControls_pch.h";

// Writes the skeletons for the skins of `app`: the result of writing "AppControls_pch.h" (1
// unchanged, 0 written, E_FAIL when the GeneratedCode folder is missing or the write failed),
// or the failure of making the output folder. A class whose source template is missing gets
// no files (none are created empty). The
// second form takes the running application's descriptor (E_FAIL without one).
ZQRESULT WriteSkeletonSources(const LApplicationDescriptor& app);
ZQRESULT WriteSkeletonSources();

// The framework's own control classes (LButton, LPanel, ...), each once.
const std::vector<std::string>& GetFrameworkClassNames();
bool IsFrameworkClass(std::string_view className);

// Appends to `found` the descriptors below `descriptor` (itself first) whose class is `name`;
// a match's own children are not searched.
void CollectControlDescriptors(const RCPtr<LControlDescriptor>& descriptor,
                               const WideString& name,
                               std::vector<RCPtr<LControlDescriptor>>& found);
// The template texts; empty when missing (up to the first zero byte).
std::string ReadHeaderTemplate();
std::string ReadSourceTemplate();
// The texts generated from a template for an entry and its first descriptor; empty when the
// template is empty.
std::string SkeletonSourceText(const std::string& templ, const ControlClassInfo& entry,
                               const LControlDescriptor& descriptor, const ControlClassList& list);
std::string SkeletonHeaderText(const std::string& templ, const ControlClassInfo& entry,
                               const LControlDescriptor& descriptor, const ControlClassList& list);
// The text of "AppControls_pch.h" for the list.
std::string AppControlsHeaderText(const ControlClassList& list);
// Replaces every occurrence of `pattern` (not empty) from left to right, never searching a
// replacement.
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

}  // namespace ZQ::SkinUtils
