#include "zq/system/XNode.h"

#include <expat.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ZQ {

namespace {

// A key byte as the hash and the comparison see it: signed, with bit 5 set.
int32_t Folded(char c) {
  return int32_t(static_cast<signed char>(c)) | 0x20;
}

bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() && StartsWithNoCase(text, word);
}

// C's strtol with base 0 (decimal, "0x" hexadecimal, a leading "0" octal), held in 32 bits
// as the platform's 32-bit long holds it: a value beyond the range gives its nearest end.
int32_t ReadInteger(std::string_view text) {
  const std::string copy(text);
  const long long value = std::strtoll(copy.c_str(), nullptr, 0);
  return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// A real number as the C library's "%f" conversion reads it, whatever the locale: leading
// blanks, an optional sign, then a decimal or "0x" hexadecimal number with an optional
// exponent, or "inf", "infinity", "nan" or "nan(...)" in any case; a value beyond the range
// of a float gives an infinity of its sign, one below it zero or a subnormal. False, with the
// value unchanged, when there is no number.
bool ReadReal(std::string_view text, float* value) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (cLocale == locale_t(0)) return false;
  const std::string copy(text);  // the conversion reads to the first NUL, as the format does
  const locale_t previous = uselocale(cLocale);
  float read = 0.0f;
  const int converted = std::sscanf(copy.c_str(), "%f", &read);
  uselocale(previous);
  if (converted != 1) return false;
  *value = read;
  return true;
}

// The UTF-8 sequence at the start of `text`: its length (1 for a byte that starts none or a
// sequence cut short), and whether it encodes a character that a document may hold (tab,
// line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF) in its
// shortest form. Other control characters, surrogates, U+FFFE, U+FFFF, overlong forms and
// broken sequences may not stand in a document.
struct DocumentCharacter {
  size_t length;
  bool allowed;
};

DocumentCharacter ReadDocumentCharacter(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r'};
  size_t length;
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return {1, false};
  }
  if (text.size() < length) return {1, false};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {1, false};
    c = c << 6 | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  const bool excluded = (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF;
  return {length, !overlong && !excluded};
}

// Appends the text as document text: & < > " ' as entities, and each sequence that may not
// stand in a document (see above) as U+FFFD, so that whatever a node holds, the file reads
// back.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t run = 0;  // the start of the bytes not yet appended, which need no change
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain =
        c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    if (plain) {
      ++i;
      continue;
    }
    const char* entity = nullptr;
    switch (c) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        break;
    }
    size_t length = 1;
    if (entity == nullptr) {
      const DocumentCharacter character = ReadDocumentCharacter(text.substr(i));
      if (character.allowed) {
        i += character.length;
        continue;
      }
      length = character.length;
      entity = "\xEF\xBF\xBD";  // U+FFFD for what cannot stand in a document
    }
    out.append(text.data() + run, i - run);
    out += entity;
    i += length;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

}  // namespace

// ---- Nodes ------------------------------------------------------------------------------

XNode::XNode(XNode* parent, Type type) : m_flags(type) {
  if (parent != nullptr) parent->AppendChild(this);
}

XNode::~XNode() {
  ReleaseValue();
}

std::string XNode::Escape(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

uint32_t XNode::KeyHash(std::string_view key) {
  uint32_t hash = 0;
  int32_t previous = 0;
  for (char c : key) {
    const int32_t f = Folded(c);
    hash += uint32_t(f + 1) * uint32_t(previous + 1);
    previous = f;
  }
  return hash;
}

bool XNode::KeysMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Folded(a[i]) != Folded(b[i])) return false;
  }
  return true;
}

void XNode::SetKey(std::string_view key) {
  m_key.assign(key);
  m_keyHash = KeyHash(key);
}

void XNode::Release(XNode* child, XNode* container) {
  if (child->RemoveParent(container) == 0) delete child;
}

void XNode::ReleaseValue() {
  m_text.clear();
  m_text.shrink_to_fit();
  m_bool = false;
  m_int = 0;
  m_real = 0.0f;
  std::vector<XNode*> children;
  children.swap(m_children);
  for (XNode* child : children) {
    if (child != nullptr) Release(child, this);
  }
}

uint32_t XNode::RemoveParent(XNode* container) {
  const auto found = std::find(m_holders.begin(), m_holders.end(), container);
  if (found != m_holders.end()) m_holders.erase(found);
  return uint32_t(m_holders.size());
}

void XNode::ClearValue() {
  // Each child released marks this node, as its removal would.
  bool changed = false;
  for (XNode* child : m_children) changed |= child != nullptr && !child->IsVolatile();
  ReleaseValue();
  m_flags &= ~kTypeMask;
  if (changed) MarkDirty(true);
}

int XNode::SetType(Type type) {
  if (GetType() == type) return 0;
  ClearValue();
  m_flags = (m_flags & ~kTypeMask) | type;
  return 1;
}

void XNode::SetInt(int32_t value) {
  if (GetType() == kInteger && m_int == value) return;
  SetType(kInteger);
  m_int = value;
  MarkDirty(true);
}

void XNode::SetString(std::string_view text) {
  ClearValue();
  m_flags = (m_flags & ~kTypeMask) | kString;
  SetText(text);
}

void XNode::SetText(std::string_view text) {
  switch (GetType()) {
    case kString:
      m_text.append(text);
      break;
    case kBool:
      m_bool = StartsWithNoCase(text, "true");
      break;
    case kInteger:
      m_int = ReadInteger(text);
      break;
    case kReal:
      ReadReal(text, &m_real);
      break;
    case kData:
      m_text.assign(text);
      break;
    default:
      break;
  }
  MarkDirty(true);
}

const std::string& XNode::GetText() const {
  static const std::string kEmpty;
  return GetType() == kString || GetType() == kData ? m_text : kEmpty;
}

void XNode::AppendChild(XNode* child) {
  if (!IsContainer() || child == nullptr) return;
  child->AddHolder(this);
  m_children.push_back(child);
  if (!child->IsVolatile()) MarkDirty(true);
}

void XNode::SetAt(uint32_t index, XNode* child) {
  if (GetType() != kArray || child == nullptr) return;
  child->AddHolder(this);
  if (m_children.size() <= index) m_children.resize(size_t(index) + 1, nullptr);
  XNode* previous = std::exchange(m_children[index], child);
  if (previous != nullptr) Release(previous, this);
  if (!child->IsVolatile()) MarkDirty(true);
}

void XNode::ResizeArray(uint32_t count) {
  if (GetType() != kArray) return;
  if (count >= m_children.size()) {
    m_children.resize(count, nullptr);
    return;
  }
  while (m_children.size() > count) {
    XNode* last = m_children.back();
    m_children.pop_back();
    if (last == nullptr) continue;
    const bool marks = !last->IsVolatile();
    Release(last, this);
    if (marks) MarkDirty(true);
  }
}

void XNode::RemoveChild(XNode* child) {
  if (!IsContainer() || child == nullptr) return;
  const auto found = std::find(m_children.begin(), m_children.end(), child);
  if (found == m_children.end()) return;
  m_children.erase(found);
  const bool marks = !child->IsVolatile();
  Release(child, this);
  if (marks) MarkDirty(true);
}

uint32_t XNode::CountChildren(bool includeVolatile) const {
  if (!IsContainer()) return 0;
  if (includeVolatile) return uint32_t(m_children.size());
  return uint32_t(std::count_if(m_children.begin(), m_children.end(),
                                [](const XNode* c) { return c != nullptr && !c->IsVolatile(); }));
}

XNode* XNode::GetChild(uint32_t index) const {
  if (!IsContainer() || index >= m_children.size()) return nullptr;
  return m_children[index];
}

void XNode::MarkDirty(bool dirty) {
  if (dirty) {
    if (IsDirty() || IsVolatile()) return;
    m_flags |= kDirty;
    for (XNode* holder : m_holders) holder->MarkDirty(true);
    return;
  }
  std::vector<XNode*> pending{this};
  while (!pending.empty()) {
    XNode* node = pending.back();
    pending.pop_back();
    node->m_flags &= ~kDirty;
    for (XNode* child : node->m_children) {
      if (child != nullptr) pending.push_back(child);
    }
  }
}

XNode* XNode::Find(std::string_view path, uint32_t flags) {
  const bool create = (flags & (kFindCreate | kFindCreateVolatile)) != 0;
  const bool createVolatile = (flags & kFindCreateVolatile) != 0;
  XNode* node = this;
  XNode* container = nullptr;  // the container the current node was reached through
  while (!path.empty()) {
    const size_t end = std::min(path.find_first_of(".["), path.size());
    const std::string_view component = path.substr(0, end);
    path.remove_prefix(end);
    if (!component.empty()) {
      XNode* found = nullptr;
      if (node->IsContainer()) {
        const uint32_t hash = KeyHash(component);
        for (XNode* child : node->m_children) {
          if (child != nullptr && child->m_keyHash == hash && KeysMatch(child->m_key, component)) {
            found = child;
            break;
          }
        }
      }
      if (found == nullptr) {
        if (!create) return nullptr;
        node->SetType(kDict);
        found = new XNode();
        found->SetKey(component);
        if (createVolatile && path.empty()) found->SetVolatile(true);
        node->AppendChild(found);
      }
      container = node;
      node = found;
    }
    if (path.empty()) break;
    const char separator = path.front();
    path.remove_prefix(1);
    if (separator == '.') continue;
    // "[n]": the digits (none is 0), one "]" and then one "." when present.
    uint64_t index = 0;
    while (!path.empty() && path.front() >= '0' && path.front() <= '9') {
      index = std::min<uint64_t>(index * 10 + uint64_t(path.front() - '0'), UINT32_MAX);
      path.remove_prefix(1);
    }
    if (!path.empty() && path.front() == ']') path.remove_prefix(1);
    if (!path.empty() && path.front() == '.') path.remove_prefix(1);
    XNode* child = node->GetChild(uint32_t(index));
    if (child == nullptr) {
      if (!create) return nullptr;
      if (node->GetType() != kArray && !(node->GetType() == kDict && !node->m_children.empty())) {
        node->SetType(kArray);
      }
      if (node->m_children.size() > index) return nullptr;  // an empty slot
      while (node->m_children.size() <= index) {
        child = new XNode(nullptr, kDict);
        if (createVolatile) child->SetVolatile(true);
        node->AppendChild(child);
      }
    }
    container = node;
    node = child;
  }
  if ((flags & kFindRemove) != 0 && node != this) {
    container->RemoveChild(node);
    return nullptr;
  }
  return node;
}

// ---- Writing ----------------------------------------------------------------------------

void XNode::OutputFile::Write(const char* bytes, size_t length) {
  if (length == 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, length, m_stream) != length && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
}

int XNode::Write(Output& output, uint32_t options) const {
  const bool includeVolatile = (options & kWriteIncludeVolatile) != 0;
  const bool annotate = (options & kWriteAnnotate) != 0;
  const bool header = (options & kWriteHeader) != 0;
  if (header) output.Write(kHeader, sizeof kHeader - 1);

  struct Frame {
    const XNode* node;
    uint32_t next;  // the next slot to look at
  };
  std::vector<Frame> open;
  std::string line;

  const auto written = [includeVolatile](const XNode* node) {
    return node != nullptr && (includeVolatile || !node->IsVolatile());
  };
  // Writes a node's line (the opening one of a container with children, which is then
  // opened).
  const auto visit = [&](const XNode* node, const XNode* container) {
    const size_t depth = open.size();
    line.assign(depth, '\t');
    const Type type = node->GetType();
    const bool inArray = container != nullptr && container->GetType() == kArray;
    const bool documentRoot = container == nullptr && header;
    if (type != kNone && !node->m_key.empty() && !inArray && !documentRoot) {
      line += "<key>";
      AppendEscaped(line, node->m_key);
      line += "</key>";
    }
    // "<name", the attributes, and `close` (">" or "/>\n").
    const auto element = [&](const char* name, const char* close) {
      line += '<';
      line += name;
      if (node->m_flags & kVisible) line += " visible=\"true\"";
      if (node->m_flags & kLocked) line += " locked=\"true\"";
      if (annotate && (node->m_flags & kVolatile)) line += " volatile=\"true\"";
      if (annotate && (node->m_flags & kDirty)) line += " dirty=\"true\"";
      line += close;
    };
    char number[64];
    switch (type) {
      case kString:
      case kData:
        element(type == kString ? "string" : "data", ">");
        AppendEscaped(line, node->m_text);
        line += type == kString ? "</string>\n" : "</data>\n";
        break;
      case kBool:
        element(node->m_bool ? "true" : "false", "/>\n");
        break;
      case kInteger: {
        element("integer", ">");
        const auto result = std::to_chars(number, number + sizeof number, node->m_int);
        line.append(number, result.ptr);
        line += "</integer>\n";
        break;
      }
      case kReal: {
        element("real", ">");
        const auto result = std::to_chars(number, number + sizeof number, double(node->m_real),
                                          std::chars_format::fixed, 6);
        line.append(number, result.ptr);
        line += "</real>\n";
        break;
      }
      case kDict:
      case kArray: {
        const char* name = type == kDict ? "dict" : "array";
        if (std::none_of(node->m_children.begin(), node->m_children.end(), written)) {
          element(name, "/>\n");
        } else {
          element(name, ">\n");
          open.push_back(Frame{node, 0});
        }
        break;
      }
      default:
        break;
    }
    output.Write(line.data(), line.size());
  };

  if (written(this)) visit(this, nullptr);
  while (!open.empty() && output.error == 0) {
    Frame& frame = open.back();
    const XNode* child = nullptr;
    while (frame.next < frame.node->m_children.size() && child == nullptr) {
      const XNode* candidate = frame.node->m_children[frame.next++];
      if (written(candidate)) child = candidate;
    }
    if (child == nullptr) {
      line.assign(open.size() - 1, '\t');
      line += frame.node->GetType() == kDict ? "</dict>\n" : "</array>\n";
      output.Write(line.data(), line.size());
      open.pop_back();
      continue;
    }
    if (open.size() >= kMaxDepth) {
      // Deeper than a reader takes: the document would not read back.
      if (output.error == 0) output.error = EOVERFLOW;
      break;
    }
    visit(child, frame.node);
  }
  if (header) output.Write(kFooter, sizeof kFooter - 1);
  return output.error;
}

int XNode::SaveTarget(const std::string& path, std::string* target) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == kMaxLinks) return ELOOP;
    std::string link(size_t(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
    ssize_t length;
    // A link may be replaced by a longer one between lstat and readlink: read until it fits.
    while ((length = readlink(current.c_str(), link.data(), link.size())) >= ssize_t(link.size())) {
      link.resize(link.size() * 2);
    }
    if (length < 0) return errno != 0 ? errno : 5;
    link.resize(size_t(length));
    const size_t slash = current.rfind('/');
    if (link.empty() || link[0] == '/' || slash == std::string::npos) {
      current = link;
    } else {
      current = current.substr(0, slash + 1) + link;
    }
  }
  *target = std::move(current);
  return 0;
}

int XNode::SaveFile(const std::string& linkOrPath, uint32_t options) const {
  const auto failure = [](int error) { return error != 0 ? error : 5; };
  std::string path;
  if (const int error = SaveTarget(linkOrPath, &path); error != 0) return error;
  struct stat existing;
  mode_t mode = 0644;
  if (stat(path.c_str(), &existing) == 0) {
    // Only a regular file is replaced; rename would swap a pipe or a device for the file, or
    // an empty folder, and a folder with files fails it anyway.
    if (S_ISDIR(existing.st_mode)) return EISDIR;
    if (!S_ISREG(existing.st_mode)) return EINVAL;
    mode = existing.st_mode & 07777;
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::FILE* stream = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return failure(error);
  }
  OutputFile sink(stream);
  int error = Write(sink, options | kWriteHeader);
  if (error == 0 && std::fflush(stream) != 0) error = failure(errno);
  if (error == 0 && fsync(fileno(stream)) != 0) error = failure(errno);
  if (std::fclose(stream) != 0 && error == 0) error = failure(errno);
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = failure(errno);
  if (error != 0) {
    unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return 0;
}

// ---- Reading ----------------------------------------------------------------------------

// The reader's state: the levels of the tree being built, each with its node (null when the
// next element starts a new one) and whether character data at that level is ignored.
class XNodeReader {
 public:
  explicit XNodeReader(const char* name) : m_name(name != nullptr ? name : "XML Load Error") {
    m_parser = XML_ParserCreate(nullptr);
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &OnStartElement, &OnEndElement);
    XML_SetCharacterDataHandler(m_parser, &OnCharacterData);
    m_levels.resize(XNode::kMaxDepth + 1);
  }
  ~XNodeReader() {
    XML_ParserFree(m_parser);
    DeleteTree();
  }
  XNodeReader(const XNodeReader&) = delete;
  XNodeReader& operator=(const XNodeReader&) = delete;

  // Feeds the next piece of the document; false once the document is refused.
  bool Feed(const char* bytes, size_t length, bool final) {
    if (m_failed) return false;
    if (length > size_t(INT_MAX)) return Refuse("document too large");
    if (XML_Parse(m_parser, bytes, int(length), final ? 1 : 0) == XML_STATUS_ERROR) {
      if (!m_failed) Refuse(XML_ErrorString(XML_GetErrorCode(m_parser)));
      return false;
    }
    if (final && m_root == nullptr) return Refuse("no element found");
    return true;
  }
  // Refuses the document with the reason at the parser's current line.
  bool Refuse(const std::string& reason) {
    if (m_failed) return false;
    m_failed = true;
    m_reason = reason;
    m_line = uint32_t(XML_GetCurrentLineNumber(m_parser));
    XML_StopParser(m_parser, XML_FALSE);
    return false;
  }

  // The tree, with no dirty marks; or null after the message and the error node.
  std::unique_ptr<XNode> Finish(XNode* errorNode) {
    if (!m_failed) {
      std::unique_ptr<XNode> root(std::exchange(m_root, nullptr));
      root->MarkDirty(false);
      return root;
    }
    if (errorNode != nullptr) {
      errorNode->SetString("");
      errorNode->SetText("XML Load Error \"" + m_reason + "\" line " + std::to_string(m_line));
    }
    std::fprintf(stderr, "%s:%u: %s\n", m_name.c_str(), m_line, m_reason.c_str());
    return nullptr;
  }

 private:
  struct Level {
    bool closed = false;
    XNode* node = nullptr;
  };

  static XNodeReader& Of(void* data) { return *static_cast<XNodeReader*>(data); }

  // Character data gathered for the current level's node is applied once it is whole.
  void ApplyText() {
    if (m_textNode != nullptr) {
      if (m_textNode->GetType() == XNode::kNone) {
        m_textNode->SetKey(m_text);
      } else {
        m_textNode->SetText(m_text);
      }
    }
    m_textNode = nullptr;
    m_text.clear();
  }

  static void XMLCALL OnStartElement(void* data, const XML_Char* name,
                                     const XML_Char** attributes) {
    XNodeReader& r = Of(data);
    if (r.m_failed) return;
    r.ApplyText();
    if (r.m_depth >= XNode::kMaxDepth) {
      r.Refuse("nesting deeper than " + std::to_string(XNode::kMaxDepth) + " levels");
      return;
    }
    Level& level = r.m_levels[r.m_depth];
    if (level.node == nullptr) {
      XNode* container = r.m_depth > 0 ? r.m_levels[r.m_depth - 1].node : nullptr;
      if (r.m_depth == 0 ? r.m_root != nullptr
                         : (container == nullptr || !container->IsContainer())) {
        r.Refuse("a value outside the document's one top-level container");
        return;
      }
      XNode* node = new XNode(container);
      if (r.m_root == nullptr) r.m_root = node;
      level.node = node;
      level.closed = true;
    }
    XNode* node = level.node;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      const bool on = EqualsNoCase(a[1], "true");
      if (EqualsNoCase(a[0], "visible")) node->SetVisible(on);
      if (EqualsNoCase(a[0], "locked")) node->SetLocked(on);
    }
    const std::string_view element(name);
    if (EqualsNoCase(element, "plist")) {
      level.closed = true;
    } else if (EqualsNoCase(element, "key")) {
      level.closed = false;
    } else if (EqualsNoCase(element, "dict") || EqualsNoCase(element, "array")) {
      node->SetType(EqualsNoCase(element, "dict") ? XNode::kDict : XNode::kArray);
      ++r.m_depth;
      r.m_levels[r.m_depth] = Level();
    } else if (EqualsNoCase(element, "integer")) {
      r.OpenValue(level, XNode::kInteger);
    } else if (EqualsNoCase(element, "real")) {
      r.OpenValue(level, XNode::kReal);
    } else if (EqualsNoCase(element, "string")) {
      r.OpenValue(level, XNode::kString);
    } else if (EqualsNoCase(element, "data")) {
      r.OpenValue(level, XNode::kData);
    } else if (EqualsNoCase(element, "true") || EqualsNoCase(element, "false")) {
      node->SetType(XNode::kBool);
      node->SetText(EqualsNoCase(element, "true") ? "true" : "false");
    }
  }

  void OpenValue(Level& level, XNode::Type type) {
    level.closed = false;
    level.node->SetType(type);
  }

  static void XMLCALL OnEndElement(void* data, const XML_Char* name) {
    XNodeReader& r = Of(data);
    if (r.m_failed) return;
    r.ApplyText();
    const std::string_view element(name);
    if ((EqualsNoCase(element, "plist") || EqualsNoCase(element, "dict") ||
         EqualsNoCase(element, "array")) &&
        r.m_depth > 0) {
      --r.m_depth;
    }
    Level& level = r.m_levels[r.m_depth];
    level.closed = true;
    // A key whose value element has not come yet keeps its node for that element.
    if (level.node != nullptr && level.node->GetType() != XNode::kNone) level.node = nullptr;
  }

  static void XMLCALL OnCharacterData(void* data, const XML_Char* text, int length) {
    XNodeReader& r = Of(data);
    if (r.m_failed) return;
    const Level& level = r.m_levels[r.m_depth];
    if (level.node == nullptr || level.closed) return;
    r.m_textNode = level.node;
    r.m_text.append(text, size_t(length));
  }

  void DeleteTree() { delete std::exchange(m_root, nullptr); }

  XML_Parser m_parser;
  std::string m_name;
  std::vector<Level> m_levels;  // kMaxDepth + 1: a container at the last level opens one more
  uint32_t m_depth = 0;
  XNode* m_root = nullptr;      // owned until Finish hands it over
  XNode* m_textNode = nullptr;  // the node the gathered text belongs to
  std::string m_text;
  bool m_failed = false;
  std::string m_reason;
  uint32_t m_line = 0;
};

std::unique_ptr<XNode> XNode::Parse(std::string_view text, const char* name, XNode* errorNode) {
  XNodeReader reader(name);
  reader.Feed(text.data(), text.size(), true);
  return reader.Finish(errorNode);
}

std::unique_ptr<XNode> XNode::LoadFile(const std::string& path, XNode* errorNode) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  XNodeReader reader(path.c_str());
  char buffer[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reader.Refuse(std::string("cannot read the file: ") + std::strerror(errno));
      break;
    }
    total += uint64_t(n);
    if (total > kMaxFileBytes) {
      reader.Refuse("document larger than " + std::to_string(kMaxFileBytes) + " bytes");
      break;
    }
    if (!reader.Feed(buffer, size_t(n), n == 0) || n == 0) break;
  }
  close(fd);
  return reader.Finish(errorNode);
}

}  // namespace ZQ
