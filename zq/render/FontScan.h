// FontScan.h: the font-folder scan (ZQ::LFontFileInfo), which maps a font's family and style
// to a font file without any font mapper of the system, for the FreeType text path.
//
// ScanFontFolder reads the name table of every TrueType file (.ttf) and collection (.ttc) in
// the font folders, recursively, and keeps one entry per family in the font-file list, in the
// order the families were first met, with up to four files (regular, bold, italic, bold
// italic), each with the position of its face in the file (collections hold several). A later
// file for the same family and slot replaces the earlier one. The subfamily chooses the slot:
// "bold", "italic" and "bold italic" (ASCII case ignored) go to their slots, as do "oblique"
// and "bold oblique" (the slant's other name in many Linux fonts); anything else is regular.
//
// The font folders, in scan order: /usr/share/fonts, /usr/local/share/fonts and
// ~/.local/share/fonts (the system's and the user's), then the fonts the package ships: the
// folder "fonts" beside the program. Folders that do not exist are passed over; within a
// folder the .ttf files come first, then the .ttc files, each in path order (byte order of the
// names, descending into sub-folders as they come); the extensions are matched ignoring case.
//
// A face identifier is entry index x 4 + style, the style's two low bits choosing the file:
// 0 regular, 1 bold, 2 italic, 3 bold italic.
//
// Everything here runs on the user-interface thread; the list and the map are not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RCPtrArray.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"

namespace ZQ {

class LFont;

class LFontFileInfo : public virtual LRefCountedObject {
 public:
  using FileList = RCPtrArray<LFontFileInfo, 1, 0>;

  // Slots of the four files, as the style's two low bits.
  static constexpr int32_t kRegular = 0;
  static constexpr int32_t kBold = 1;
  static constexpr int32_t kItalic = 2;
  static constexpr int32_t kBoldItalic = 3;

  // Empties the font-to-file map and the font-file list, then scans the font folders. E_FAIL
  // when none of the folders exists (the list stays empty), else S_OK.
  static ZQRESULT ScanFontFolder();
  // Empties the font-to-file map and the font-file list (the FreeType renderer's end).
  static void ClearFontFiles();

  // The face identifier of the font: its family's entry (found exactly, case-sensitive), else
  // the system font's family's, else the first entry; the pair (font, entry) is remembered.
  // The style's underline and strikeout bits are left out. When the style's slot is empty,
  // the first filled slot of the style's substitution order is copied into it. Throws the
  // runtime error only when the list is empty.
  static int32_t GetFileID(const LFont& font);
  // The file of a face identifier; empty when the identifier is negative or its entry index
  // is not below the list's size (or the slot is empty).
  static WideString GetFilePath(int32_t faceID);
  // The position of the identifier's face in its file (0 for a plain file or an identifier
  // that does not resolve).
  static int32_t GetFaceIndex(int32_t faceID);

  // The process-wide font-file list, in the order the families were first met.
  static const FileList& GetFontFileList();

  // The font folders ScanFontFolder reads. SetFontFolders replaces them (tests, a program that
  // keeps its fonts elsewhere); an empty list brings back the default folders. Changing them
  // empties the installed-font-name list, which is built from the same folders.
  static std::vector<WideString> GetFontFolders();
  static void SetFontFolders(const std::vector<WideString>& folders);
  // The font files of the folders, in scan order (see the file's header).
  static std::vector<WideString> ListFontFiles(const std::vector<WideString>& folders);

  const WideString& GetFamily() const { return m_family; }
  const WideString& GetPath(int32_t slot) const { return m_paths[slot & 3]; }
  int32_t GetFace(int32_t slot) const { return m_faces[slot & 3]; }
  int32_t GetIndex() const { return m_index; }

 private:
  LFontFileInfo(const WideString& family, int32_t index) : m_family(family), m_index(index) {}
  static void Register(const WideString& family, const WideString& subfamily,
                       const WideString& path, int32_t face);

  WideString m_family;      // name id 1 of the font's name table
  WideString m_paths[4];    // by slot; empty when the family has no such file
  int32_t m_faces[4] = {};  // the face's position in the file of the same slot
  int32_t m_index;          // the entry's position in the font-file list
};

}  // namespace ZQ
