#pragma once
// Settings file in the Windows profile format. Section and key names compare
// case-insensitively (ASCII); writes leave everything else in the file as it
// was (comments, blank lines, unknown keys, order, spelling of names, and
// the bytes of every line not written to).
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

// A settings line, or a key name read from one, named in a message by its
// first word, " ..." standing for the rest: that may be a password typed
// with ":" or a blank for its "=".
std::string FirstWord(const std::string& t);

class IniFile {
 public:
  // Loads the file; a missing file is an empty ini. Throws std::runtime_error
  // when the file exists but cannot be read, so a later Save cannot wipe it.
  // A file that is all valid UTF-8 is read as UTF-8; otherwise it is
  // Windows-1252, as the Windows hosts write it, except for lines that are
  // valid UTF-8 on their own.
  explicit IniFile(std::string path);

  // Why the file does not look like a settings file at all ("está vazio",
  // not text, a section header without its "]", no section); empty when it
  // does, and for a missing file. Reading stays lenient either way.
  const std::string& Problem() const { return problem_; }
  // The lines the reading passes over in a file that is a settings file,
  // each as "linha N: ...": a key before any section, a line that is no
  // key, section or comment (named by its first word only: the rest may be
  // a password), a section repeated (only its first counts).
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // Every section header and every key under one, in file order, for a
  // reader that checks names against the ones it knows.
  struct Entry {
    size_t line = 0;       // from 1
    std::string section;   // as spelled at its header
    bool repeated = false; // in a later section of a name already seen, which lookups pass over
    std::string key;       // empty for the header itself
    std::string value;     // as ReadString gives it
  };
  std::vector<Entry> Entries() const;
  bool Exists() const { return exists_; }

  const std::string& FileName() const { return path_; }

  // Values are trimmed; one enclosed in matching double quotes loses them.
  // Lookups use the first section of a given name and its first such key, as
  // Windows does.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Strict decimal; anything else gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // "0" is false, any other integer true, anything else the default.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // A value with surrounding blanks, or one that is itself enclosed in double
  // quotes, is written quoted so it reads back unchanged; line breaks inside
  // a value become blanks and invalid UTF-8 becomes U+FFFD. Names that cannot
  // be stored (empty key, "=" in a key, line breaks) throw
  // std::invalid_argument.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  void DeleteKey(std::string_view section, std::string_view key);
  // Removes every section of that name with all its lines.
  void EraseSection(std::string_view section);

  // Names in file order, each once, in the spelling first found.
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  // Writes through a temporary file in the same folder (fsync, rename),
  // keeping the existing file's permission bits; a new file gets 0600. Lines
  // not written to keep their bytes and line ends; new and changed lines
  // take the file's encoding (Windows-1252 or UTF-8, a UTF-8 BOM kept) and
  // its first line end (LF for a new file). Throws std::runtime_error on
  // failure, and when a value holds a character Windows-1252 cannot store
  // in a file of that encoding.
  void Save();
  bool Modified() const { return modified_; }

 private:
  enum class LineKind { kOther, kSection, kKey };
  struct Line {
    std::string text;  // the line as it stands, without its line end
    LineKind kind = LineKind::kOther;
    std::string name;   // section or key name, trimmed
    std::string value;  // raw value, trimmed, quotes kept
    std::string bytes;  // as read, while the line is not written to
    bool asRead = false;
    std::string end;    // its line end as read; empty for the last line without one
  };

  Line NewLine(std::string text) const;
  static Line ParseLine(std::string text);
  void NoteSkippedLines();
  long FindSection(std::string_view section) const;
  size_t SectionEnd(size_t header) const;
  long FindKey(std::string_view section, std::string_view key) const;

  std::string path_;
  std::vector<Line> lines_;
  bool modified_ = false;
  bool cp1252_ = false;
  bool bom_ = false;
  std::string lineEnd_ = "\n";
  std::string problem_;
  std::vector<std::string> warnings_;
  bool exists_ = false;
};

}  // namespace vyn
