#pragma once
// Small text helpers shared by handlers: line-break flattening, list
// splitting, trimmed comparison, control-character escaping and calling a
// routine by its name.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

// Every CR LF becomes one blank, then every remaining LF is removed; a lone
// CR stays.
std::string RemoveLineBreaks(std::string_view text);
// The same on the text itself, for lines built in place.
void RemoveLineBreaksInPlace(std::string& text);
// The same routine under its second name.
std::string StripLineBreaks(std::string_view text);

// Parts of the text split at `separator` and at CR and LF. Blanks, CR and LF
// at the start of a part are skipped, empty parts are dropped, and text
// between single or double quotes is not split (the quotes stay in the part).
std::vector<std::string> SplitText(char separator, std::string_view text);

// Equal after trimming both ends and upper-casing; letters of the Windows-1252
// range (accented Latin letters included) compare without regard to case.
bool SameTrimmedText(std::string_view a, std::string_view b);

// Text from the network made safe to show or write: every C0 control except
// TAB, LF and CR, and DEL, becomes "\xNN" (upper-case hex), so an ESC
// sequence in a message body cannot drive the terminal. Other bytes stay (in
// the Windows-1252 log files 0x80-0x9F are printable characters).
std::string EscapeControls(std::string_view text);
// The same for a UTF-8 terminal, which also acts on the C1 controls
// (U+0080-U+009F): each of those is written as the "\xNN" of its two bytes.
std::string EscapeTerminalControls(std::string_view utf8);

// What of a peer's text (a whole message, a body, an error quoting one) goes
// into a log line or a Log file: up to `limit` bytes, cut at a UTF-8
// character boundary, followed by " ... (<n> bytes)" when it was longer, so a
// peer cannot make the logs grow by the size of what it sends.
inline constexpr size_t kLogCopyLimit = 4096;
std::string CutForLog(std::string_view text, size_t limit = kLogCopyLimit);

// Routines callable by name, as a published method is called by its name.
// Names compare without regard to ASCII letter case.
class MethodRegistry {
 public:
  void Register(std::string name, std::function<void()> method);
  // Calls the routine of that name; an unknown name does nothing. Returns
  // whether a routine ran.
  bool Invoke(std::string_view name) const;

 private:
  struct Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, std::function<void()>, Less> methods_;
};

}  // namespace vyn
