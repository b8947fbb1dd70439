// XNode.h: XNode, a small tree of typed values (dictionaries, arrays, strings, booleans,
// integers, reals and data) read from and written to XML property lists, the format of the
// settings files.
//
// Ownership: appending a node to a container makes the container one of its holders;
// removing it, or clearing the container, releases it, and a node that no container holds
// any more is deleted with everything below it. A root (no holder) belongs to whoever made
// it. Children keep their insertion order; children of a dict have keys, children of an array
// none, and either can be searched by key or indexed by position.
//
// Keys match without regard to the case of ASCII letters: each byte is compared with bit 5
// set (so the few other byte pairs that differ only there match too), after a hash of the
// key and its length.
//
// Dirty marks: changing a node's value, or the children of a container, marks it and every
// container above it dirty, stopping at a node already dirty or volatile. Volatile nodes are
// left out of written documents unless asked for; visible and locked are attributes that are
// written and read back. A freshly read tree has no dirty marks.
//
// Reading uses expat. A document may nest at most kMaxDepth levels; deeper nesting, text
// that is not well-formed, and a file larger than kMaxFileBytes are refused with a message
// "<name>:<line>: <reason>" on stderr (and in the optional error node). Character data that
// expat hands over in pieces is joined before it is used. Writing escapes & < > " ' in keys,
// strings and data, writes what a document cannot hold (control characters other than tab,
// line feed and carriage return, surrogates, U+FFFE, U+FFFF, bytes that are not UTF-8) as
// U+FFFD so that the file always reads back, writes pieces of any length whole, and reports a
// failed write.
//
// Threads: a tree has no lock and belongs to one thread at a time; separate trees may be
// read and written on separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ZQ {

class XNode {
 public:
  enum Type : uint32_t {
    kNone = 0,  // untyped: a key whose value has not come yet
    kString = 1,
    kBool = 2,
    kInteger = 3,
    kReal = 4,
    kDict = 5,
    kArray = 6,
    kData = 7,
  };
  // Flag bits besides the type (bits 0-3).
  static constexpr uint32_t kTypeMask = 0x0F;
  static constexpr uint32_t kDirty = 0x10;
  static constexpr uint32_t kVolatile = 0x20;
  static constexpr uint32_t kVisible = 0x40;
  static constexpr uint32_t kLocked = 0x80;

  // Find flags.
  static constexpr uint32_t kFindCreate = 1;          // create what is missing
  static constexpr uint32_t kFindCreateVolatile = 2;  // ... and make the created nodes volatile
  static constexpr uint32_t kFindRemove = 4;          // remove the node found; answer null

  // Writer options.
  static constexpr uint32_t kWriteHeader = 1;           // declaration, doctype, plist element
  static constexpr uint32_t kWriteAnnotate = 2;         // dirty and volatile attributes too
  static constexpr uint32_t kWriteIncludeVolatile = 4;  // volatile nodes too

  // Levels a document may nest (the root is level 0).
  static constexpr uint32_t kMaxDepth = 64;
  // The largest file LoadFile reads.
  static constexpr uint64_t kMaxFileBytes = 16u << 20;

  // Where the writer puts the document. A sink that fails sets `error` (not 0); the writer
  // stops at the next node.
  class Output {
   public:
    virtual ~Output() = default;
    virtual void Write(const char* bytes, size_t length) = 0;
    int error = 0;
  };
  // A sink that collects the document in memory.
  class OutputString : public Output {
   public:
    void Write(const char* bytes, size_t length) override { text.append(bytes, length); }
    std::string text;
  };
  // A sink that writes to a C stream; a write that does not go through whole sets `error`
  // to the system's error number (EIO when it gives none).
  class OutputFile : public Output {
   public:
    explicit OutputFile(std::FILE* stream) : m_stream(stream) {}
    void Write(const char* bytes, size_t length) override;

   private:
    std::FILE* m_stream;
  };

  // A node with no key and an empty value of the given type, appended to `parent` when one
  // is given.
  explicit XNode(XNode* parent = nullptr, Type type = kNone);
  // Frees the key and the value (children that no other container holds are deleted). Only
  // for a node that no container holds.
  ~XNode();
  XNode(const XNode&) = delete;
  XNode& operator=(const XNode&) = delete;

  Type GetType() const { return Type(m_flags & kTypeMask); }
  uint32_t GetFlags() const { return m_flags; }
  bool IsContainer() const { return GetType() == kDict || GetType() == kArray; }
  bool IsDirty() const { return (m_flags & kDirty) != 0; }
  bool IsVolatile() const { return (m_flags & kVolatile) != 0; }
  void SetVolatile(bool on) { SetFlag(kVolatile, on); }
  void SetVisible(bool on) { SetFlag(kVisible, on); }
  void SetLocked(bool on) { SetFlag(kLocked, on); }

  // The key ("" when the node has none) and its hash.
  const std::string& GetKey() const { return m_key; }
  uint32_t GetKeyHash() const { return m_keyHash; }
  // Replaces the key; the empty text removes it. Marks nothing.
  void SetKey(std::string_view key);
  static uint32_t KeyHash(std::string_view key);
  // The text as the writer puts it in a document: & < > " ' as entities, and U+FFFD for
  // what a document cannot hold.
  static std::string Escape(std::string_view text);
  static bool KeysMatch(std::string_view a, std::string_view b);

  // The same type: 0, nothing changes. Otherwise the value is released, the type set: 1.
  int SetType(Type type);
  // Frees a text, or removes and releases every child (first to last); the type becomes 0.
  void ClearValue();
  // An integer node holding the value; marks dirty when something changed.
  void SetInt(int32_t value);
  // A string node holding the text.
  void SetString(std::string_view text);
  // By type: a string appends the text; a bool becomes true when the text begins with
  // "true" in any case; an integer reads it as C's strtol with base 0 (held in 32 bits); a
  // real as a decimal float; data keeps a copy; other types keep their value. Marks dirty.
  void SetText(std::string_view text);
  // The text of a string or data node; "" for any other.
  const std::string& GetText() const;
  bool GetBool() const { return GetType() == kBool && m_bool; }
  int32_t GetInt() const { return GetType() == kInteger ? m_int : 0; }
  float GetReal() const { return GetType() == kReal ? m_real : 0.0f; }

  // Containers (dict and array) only, with a non-null child: this node becomes a holder of
  // the child, which goes at the end. Marks dirty unless the child is volatile.
  void AppendChild(XNode* child);
  // Arrays only: stores the child at the index, growing the array as needed; a node there
  // before is released.
  void SetAt(uint32_t index, XNode* child);
  // Arrays only: growing adds empty slots, shrinking removes and releases from the end.
  void ResizeArray(uint32_t count);
  // Removes the first slot holding the child and releases it; nothing for a non-child.
  void RemoveChild(XNode* child);
  // Removes one occurrence of the container from the holders; returns the holders left.
  uint32_t RemoveParent(XNode* container);
  // With `includeVolatile` every slot of a container, empty ones included; without it, the
  // children that are there and not volatile. 0 for other types.
  uint32_t CountChildren(bool includeVolatile) const;
  // The child at the index of a container (null for an empty slot or past the end).
  XNode* GetChild(uint32_t index) const;

  // Marks this node and the containers above it dirty (true), or clears the marks of this
  // node and everything below it (false).
  void MarkDirty(bool dirty);

  // Follows a path of keys and indexes from this node: components separated by ".", "[n]"
  // selecting the n-th child ("a.b[2].c"); the empty path is this node. See the flags.
  XNode* Find(std::string_view path, uint32_t flags = 0);

  // Writes the tree; returns the sink's error (0 on success).
  int Write(Output& output, uint32_t options) const;
  // Writes the document (with the header) to a new file beside the file and renames it over
  // the file, so that the old file stays whole until the new one is complete. A symbolic
  // link at `path` is followed (see SaveTarget): the link stays and the file it points to is
  // replaced. A file that exists keeps its mode; a new one gets 0644. 0, or the error number
  // of the step that failed (5 when the system gave none); the old file is then unchanged.
  // Only a regular file is replaced: anything else at the path (a folder, a pipe, a device)
  // fails the save (EISDIR for a folder, EINVAL otherwise) and stays as it is.
  int SaveFile(const std::string& path, uint32_t options) const;
  // The file a save of `path` replaces: `path` itself, or, when it is a symbolic link, the
  // end of its chain of links (which need not exist yet), a relative link read from its own
  // folder. 0, or ELOOP for more than 40 links in a row, or the error of reading a link.
  static int SaveTarget(const std::string& path, std::string* target);
  // Reads a document; null for text that is not a well-formed document of at most
  // kMaxDepth levels. Then one line goes to stderr, "<name>:<line>: <reason>" (the name is
  // "XML Load Error" when none is given), and `errorNode` (optional) becomes a string
  // 'XML Load Error "<reason>" line <line>'.
  static std::unique_ptr<XNode> Parse(std::string_view text, const char* name,
                                      XNode* errorNode = nullptr);
  // Parse of a file's contents, named by its path; null when the file cannot be read (with
  // no message), is empty, or is larger than kMaxFileBytes.
  static std::unique_ptr<XNode> LoadFile(const std::string& path, XNode* errorNode = nullptr);

 private:
  friend class XNodeReader;

  void SetFlag(uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
  void AddHolder(XNode* container) { m_holders.push_back(container); }
  // Releases a child this node has dropped: deleted when no container holds it.
  static void Release(XNode* child, XNode* container);
  // The children (and their holders' records) go away; the value is empty.
  void ReleaseValue();

  std::vector<XNode*> m_holders;  // the containers that hold this node
  uint32_t m_flags = kNone;
  std::string m_key;  // "" when the node has none
  uint32_t m_keyHash = 0;
  std::string m_text;  // string and data
  bool m_bool = false;
  int32_t m_int = 0;
  float m_real = 0.0f;
  std::vector<XNode*> m_children;  // dict and array; an array slot may be null
};

}  // namespace ZQ
