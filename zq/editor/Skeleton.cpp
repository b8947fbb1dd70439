// Skeleton.cpp: skeleton sources from templates and "AppControls_pch.h".
#include "zq/editor/Skeleton.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "zq/app/FrameworkApp.h"
#include "zq/app/Registration.h"
#include "zq/editor/SkinFolders.h"
#include "zq/system/Path.h"

namespace ZQ::SkinUtils {

namespace {

std::string Bytes(const NarrowString& text) { return std::string(text.GetView()); }

// The class name without its "L" names the skeleton files and goes into an include line, so
// it must be an identifier: letters, digits, "_" (and non-ASCII bytes, which C++ takes in
// identifiers). That rules out templates and qualified names as the design does, and also a
// path ("../x", "a/b"), a quote, a blank or nothing at all.
bool Eligible(const ControlClassInfo& entry) {
  const std::string cls = Bytes(entry.className);
  const std::string base = Bytes(entry.baseName);
  // Later code takes substr(1) of both names, so each must begin with "L"; the size test refuses a
  // class called just "L", which would leave no file name.
  if (cls.size() < 2 || cls[0] != 'L' || base.empty() || base[0] != 'L') return false;
  return std::all_of(cls.begin() + 1, cls.end(), [](char c) {
    // Plain char may be signed, so without the cast a non-ASCII byte could be negative and never
    // reach 0x80.
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || u >= 0x80;
  });
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

// The names one child contributes.
struct Child {
  std::string className;  // the child entry's class name
  std::string noL;        // without its first character
  std::string raw;        // the child's control name, UTF-8
  std::string member;     // MakeIdentifier(raw), first letter upper-cased
  // A member of "OkButton" gives "mOkButtonRCPtr" and "OnOkButtonNotification". SkeletonHeaderText
  // spells out the same two names by itself, so a change here has to be made there too, or the
  // generated header and source no longer match.
  std::string memberVar() const { return "m" + member + "RCPtr"; }
  std::string handler() const { return "On" + member + "Notification"; }
};

// Takes only the direct sub-controls, in their stored order, and skips null ones. Both text
// builders call this, so header and source list the same children.
std::vector<Child> ChildrenOf(const LControlDescriptor& descriptor, const ControlClassList& list) {
  std::vector<Child> children;
  const RCPtr<LSkinDescriptor>& skin = descriptor.GetSkinDescriptor();
  if (skin.IsNull() || skin->GetSubControls().IsNull()) return children;
  const SubControlList& subs = *skin->GetSubControls();
  for (uint32_t i = 0; i < subs.GetCount(); ++i) {
    const RCPtr<LControlDescriptor>& sub = subs.GetAt(i);
    if (sub.IsNull()) continue;
    ControlClassInfo entry;
    FillControlClassInfo(sub->GetClassName(), list, entry);
    Child child;
    child.className = Bytes(entry.className);
    child.noL = child.className.empty() ? std::string() : child.className.substr(1);
    child.raw = Bytes(NarrowString(sub->GetControlName()));
    child.member = Bytes(MakeIdentifier(NarrowString(child.raw.c_str())));
    // For an empty member, index 0 reads the terminating null character, which fails the test, so
    // nothing is written.
    if (child.member[0] >= 'a' && child.member[0] <= 'z') {
      child.member[0] = char(child.member[0] - 'a' + 'A');
    }
    children.push_back(child);
  }
  return children;
}

// Every failure gives an empty string, which the text builders pass on as an empty result; an
// empty file therefore counts as a missing template.
std::string ReadTemplate(const char16_t* name) {
  if (!HasSkinFolder()) return std::string();
  const WideString folder = GetSkinFolder() + WideString(u"/SharedComponents/SkeletonTemplates");
  std::string native;
  if (!NativePath(folder + WideString(u"/") + WideString(name), &native)) return std::string();
  std::ifstream in(native, std::ios::binary);
  if (!in) return std::string();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and ends. An empty pattern would match at
// every position and never end.
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return;
  size_t at = text.find(pattern);
  while (at != std::string::npos) {
    text.replace(at, pattern.size(), replacement);
    at = text.find(pattern, at + replacement.size());
  }
}

const std::vector<std::string>& GetFrameworkClassNames() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. A class registered more than once is listed once, at its first place.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const FrameworkRegistration& r : kFrameworkRegistrations) {
      const std::string name = std::string(NarrowString(r.className).GetView());
      bool seen = false;
      for (const std::string& n : out) seen = seen || n == name;
      if (!seen) out.push_back(name);
    }
    return out;
  }();
  return names;
}

bool IsFrameworkClass(std::string_view className) {
  for (const std::string& n : GetFrameworkClassNames()) {
    if (n == className) return true;
  }
  return false;
}

void CollectControlDescriptors(const RCPtr<LControlDescriptor>& descriptor,
                               const WideString& name,
                               std::vector<RCPtr<LControlDescriptor>>& found) {
  // Depth first without recursion; each descriptor is entered once, so a tree that loops
  // through a sub-control list ends.
  std::vector<RCPtr<LControlDescriptor>> pending{descriptor};
  // Lives for one call only, while found is appended to and not cleared: a caller can gather
  // matches over several trees, and a descriptor reached in two calls may appear twice.
  std::vector<const LControlDescriptor*> entered;
  while (!pending.empty()) {
    const RCPtr<LControlDescriptor> d = pending.back();
    pending.pop_back();
    if (d.IsNull()) continue;
    if (std::find(entered.begin(), entered.end(), d.Get()) != entered.end()) continue;
    entered.push_back(d.Get());
    if (d->GetClassName().GetView() == name.GetView()) {
      found.push_back(d);
      // A match is not searched further, so a control of the same class nested inside it is not
      // found.
      continue;
    }
    const RCPtr<LSkinDescriptor>& skin = d->GetSkinDescriptor();
    if (skin.IsNull() || skin->GetSubControls().IsNull()) continue;
    const SubControlList& subs = *skin->GetSubControls();
    // Pushed from last to first, so that the first child is taken next: with children A and B, all
    // of A is searched before B. WriteSkeletonSources depends on this order when it uses found[0].
    for (uint32_t i = subs.GetCount(); i-- > 0;) pending.push_back(subs.GetAt(i));
  }
}

// The entry needs a non-empty class name, as substr(1) throws otherwise; WriteSkeletonSources
// makes sure of it with Eligible. Class names are filled in before the child blocks, so a control
// name that happens to contain "$ClassName$" is not taken for a placeholder.
std::string SkeletonSourceText(const std::string& templ, const ControlClassInfo& entry,
                               const LControlDescriptor& descriptor,
                               const ControlClassList& list) {
  if (templ.empty()) return std::string();
  const std::string cls = Bytes(entry.className);
  std::string text = templ;
  ReplaceAll(text, "$ClassNameNoL$", cls.substr(1));
  ReplaceAll(text, "$ClassName$", cls);
  std::string definitions, registrations, methods;
  for (const Child& c : ChildrenOf(descriptor, list)) {
    // The lookup uses the control's raw name, escaped for a string literal, while the variable
    // uses the identifier made from it. A child "ok" of class LButton with member "Ok" yields
    // mOkRCPtr = ButtonRCPtr::Downcast(GetChild(_T("ok"))).
    definitions += "\t\tTHROW_IF_NULL(" + c.memberVar() + " = " + c.noL +
                   "RCPtr::Downcast(GetChild(_T(\"" + CEscaped(c.raw) +
                   "\"))), \"Child Control Not Found\");\n";
    registrations += "\t\tVERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&" +
                     cls + "::" + c.handler() + ", " + c.memberVar() + ", NID_VALUE_CHANGE)); \n";
    methods += "NHRESULT " + cls + "::" + c.handler() +
               "(const NotificationDistributorRCPtr & distributorRCPtr, const "
               "ConstNotificationRCPtr & notificationRCPtr)\n{\n\treturn "
               "NH_FORWARD_TO_BASE;\n}\n\n\n";
  }
  ReplaceAll(text, "$ChildrenDefinitions$", definitions);
  // Placeholders are matched letter for letter, so a template has to spell this one the same way.
  ReplaceAll(text, "$ChildrenNotifiations$", registrations);
  ReplaceAll(text, "$ChildrenNotificationMethods$", methods);
  return text;
}

std::string SkeletonHeaderText(const std::string& templ, const ControlClassInfo& entry,
                               const LControlDescriptor& descriptor,
                               const ControlClassList& list) {
  if (templ.empty()) return std::string();
  const std::string cls = Bytes(entry.className);
  const std::string base = Bytes(entry.baseName);
  std::string text = templ;
  // Has to run before "$BaseNameNoL$" is replaced below, because the pattern contains that
  // placeholder. A base LFoo outside the framework keeps the line, which then reads #include
  // "Foo.h".
  if (IsFrameworkClass(base)) ReplaceAll(text, "#include \"$BaseNameNoL$.h\"\n", "");
  ReplaceAll(text, "$CLASSNAMENOLTOUPPER$", Upper(cls.substr(1)));
  ReplaceAll(text, "$ClassNameNoL$", cls.substr(1));
  ReplaceAll(text, "$ClassName$", cls);
  ReplaceAll(text, "$BaseNameNoL$", base.substr(1));
  ReplaceAll(text, "$BaseName$", base);
  std::string declarations, handlers;
  for (const Child& c : ChildrenOf(descriptor, list)) {
    // "RCPtr<class X>" declares X on the spot, so this member needs no include for the child's
    // class.
    declarations += "\tRCPtr<class " + c.className + ">\t\t\t\tm" + c.member + "RCPtr;\n";
    handlers += "\tNHRESULT On" + c.member +
                "Notification(const NotificationDistributorRCPtr & distributorRCPtr, const "
                "ConstNotificationRCPtr & notificationRCPtr);\n";
  }
  ReplaceAll(text, "$ChildrenDeclarations$", declarations);
  ReplaceAll(text, "$ChildrenNotificationDeclarations$", handlers);
  return text;
}

std::string AppControlsHeaderText(const ControlClassList& list) {
  const std::string rule =
      "// =============================================================================\n";
  std::string text = rule;
  text += "// $HeadURL:  $\n// \n";
  text += "// Last Check-in: $LastChangedDate:  $  $LastChangedBy:  $  $Change:  $\n";
  text += "//\n// DESCRIPTION:\n// \n// ---\n// See source control log for revision comments.\n// \n";
  text += rule + "\n";
  text += "#if _MSC_VER\n#pragma once\n#endif\n\n";
  text += "#ifndef __APPCONTROLS_H__\n#define __APPCONTROLS_H__\n\n";
  std::vector<std::string> included;
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const ControlClassInfo& e = list.GetAt(i);
    const std::string cls = Bytes(e.className);
    if (!Eligible(e) || IsFrameworkClass(cls)) continue;
    // Several entries can carry one class name; its header is included once, at the first entry.
    if (std::find(included.begin(), included.end(), cls) != included.end()) continue;
    included.push_back(cls);
    text += "#include \"" + cls.substr(1) + ".h\"\n";
  }
  text += "\n#endif // __APPCONTROLS_H__\n";
  return text;
}

std::string ReadHeaderTemplate() { return ReadTemplate(u"HeaderTemplate.h"); }
std::string ReadSourceTemplate() { return ReadTemplate(u"SourceTemplate.cpp"); }

// Writes a source and a header for the eligible classes that some skin uses, then the header that
// includes the application's classes. A class whose files cannot be written is passed over; the
// result reports only the folders and that last header.
ZQRESULT WriteSkeletonSources(const LApplicationDescriptor& app) {
  ControlClassList list;
  ReadControlClassList(list);  // a missing list means no classes
  const WideString appSkins = GetAppSkinsFolder();
  const WideString generated = GetGeneratedCodeFolder();
  if (appSkins.IsEmpty() || generated.IsEmpty()) return E_FAIL;
  const WideString output = appSkins + WideString(u"/SkeletonSources");
  if (!DirectoryExists(output)) {
    const ZQRESULT made = CreateDirectoryPath(output);
    if (Failed(made)) return made;
  }
  const std::string headerTemplate = ReadHeaderTemplate();
  const std::string sourceTemplate = ReadSourceTemplate();
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const ControlClassInfo& entry = list.GetAt(i);
    if (!Eligible(entry)) continue;
    std::vector<RCPtr<LControlDescriptor>> found;
    const WideString name(entry.name);
    for (const RCPtr<LAppSkin>& skin : app.GetSkins()) {
      if (skin.IsNull()) continue;
      for (const RCPtr<LControlDescriptor>& d : skin->GetDescriptors()) {
        CollectControlDescriptors(d, name, found);
      }
    }
    const std::string cls = Bytes(entry.className);
    if (found.empty() || IsFrameworkClass(cls)) continue;
    const WideString stem = output + WideString(u"/") + WideString(NarrowString(cls.substr(1).c_str()));
    // Only the first match, in skin order, supplies the children; later uses with other
    // sub-controls add nothing.
    const std::string source = SkeletonSourceText(sourceTemplate, entry, *found[0], list);
    // A missing template leaves both files as they are (and the header unwritten after a
    // failed source).
    if (source.empty()) continue;
    if (Failed(WriteFileAtomically(stem + WideString(u".cpp"), source, false))) continue;
    const std::string header = SkeletonHeaderText(headerTemplate, entry, *found[0], list);
    if (!header.empty()) WriteFileAtomically(stem + WideString(u".h"), header, false);
  }
  // This folder is not created here, unlike the output folder, and skeletons written above stay
  // even when the result is E_FAIL.
  if (!DirectoryExists(generated)) return E_FAIL;
  return WriteFileAtomically(generated + WideString(u"/") + WideString(kAppControlsHeaderName),
                             AppControlsHeaderText(list), true);
}

// Works on the application descriptor held by the running framework's control factory, and gives
// E_FAIL as long as one of the three is absent.
ZQRESULT WriteSkeletonSources() {
  if (g_FrameworkApp == nullptr || g_FrameworkApp->GetControlFactory() == nullptr) return E_FAIL;
  const RCPtr<LApplicationDescriptor> app =
      g_FrameworkApp->GetControlFactory()->GetApplicationDescriptor();
  if (app.IsNull()) return E_FAIL;
  return WriteSkeletonSources(*app);
}

}  // namespace ZQ::SkinUtils
