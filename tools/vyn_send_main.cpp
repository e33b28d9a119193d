// vyn-send [options] TIPO ACAO [MENSAGEM]: registers on the broker as a
// client of the suite, sends one message to an instance name (routed by
// asking the router), prints the answers to it (with --pushes also the other
// messages that reach it, with --all every message in full) for a few seconds
// and leaves. For trying the server by hand.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/datetime.h"
#include "core/event_loop.h"
#include "core/dataset/mem_table.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "messaging/protmsg.h"

namespace {

using namespace std::chrono_literals;
using vyn::ClientProtocol;
using vyn::LogType;
using vyn::MqttConnectionStatus;
using vyn::ProClienteDescricao;
using vyn::ProtMsg;

constexpr const char* kProgram = "vyn-send";
constexpr std::string_view kTerminalPrefix = "VYNCONNECT_";

// What the server does with each message type, for --help. "versao" and
// "islive" are answered by the server itself; the dispatcher hands the
// others to the plant's handler for the type, in the order of its table.
constexpr const char* kHandledTypes[] = {
    "suporte",          "apontamento.maquina", "apontamento.funcionario", "apontamento.monitor",
    "apontamento.servico", "supervisor.servicos", "supervisor.operacao", "supervisor.carga",
    "supervisor.apontamentos", "apontamento", "fatos.relevantes", "vision",
    "plantafabrica",    "indicadores",         "preset",                  "pool",
    "sup.remoto",       "alerta",              "oee",                     "supervisor.maquina",
    "connectcel",       "apontamento.lote",    "followup",                "anexo",
};

// Parse fills this in and main passes it on by reference. A member whose option is not given keeps
// the default written here, and ParseInt leaves its target untouched on failure.
struct Options {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string user, password;
  std::string name;  // instance name; VYNSEND_<host name> when empty
  bool named = false;  // --name: messages leave as that terminal, not as the client ID
  bool all = false;    // every message received, in full, and the progress lines
  bool pushes = false;  // the messages under other IDs too (what the server pushes)
  std::string to = "PLANTA1_serverjuv";
  int waitSeconds = 5;
  int connectTimeoutSeconds = 5;
  bool verbose = false;
  bool raw = false;  // bodies as received, dataset texts not read
  // The rows stay raw text until the whole command line is read, because a column's type depends
  // on the values of all rows.
  std::vector<std::string> tableRows;  // --table: the body is a small table
  std::string tipo, acao, parametro1, parametro2, parametro3, parametro4, parametro5, mensagem;
  std::string id;  // --id: the message's ID instead of a fresh one
};

void Usage(std::ostream& out) {
  out << "usage: " << kProgram << " [options] TIPO ACAO [MENSAGEM]\n"
      << "Sends one message and prints the answers to it (the messages that carry its ID),\n"
         "one block each, until --wait has passed.\n"
         "  --host HOST          broker address (default 127.0.0.1)\n"
         "  --port PORT          broker port (default 1883)\n"
         "  --user USER          broker user (default none)\n"
         "  --password PASSWORD  broker password\n"
         "  --name NAME          send as the terminal VYNCONNECT_NAME (the prefix is added\n"
         "                       when missing): the server sees that name as the sender and\n"
         "                       answers it through the router; by default the message\n"
         "                       leaves under the client ID, as VYNSEND_<host name>\n"
         "  --to NAME            destination instance name (default PLANTA1_serverjuv)\n"
         "  --p1 ... --p5 V      Parametro1 to Parametro5 of the message\n"
         "  --id ID              the message's ID instead of a fresh one (\"indicadores\"\n"
         "                       tkpi/toee name the dashboards' key with it)\n"
         "  --file PATH          Mensagem read from a file (\"-\": standard input)\n"
         "  --table ROW          Mensagem as the dataset text of a small table; ROW is\n"
         "                       NAME=VALUE;NAME=VALUE;... and each --table adds a row\n"
         "                       (--table \"\" adds none). A column whose values are all\n"
         "                       integers is an integer column, any other a text column;\n"
         "                       an empty VALUE is NULL\n"
         "  --wait SECONDS       how long to wait for answers (default 5)\n"
         "  --connect-timeout S  how long to try to connect (default 5)\n"
         "  --all                print every message that arrives, in full, with the\n"
         "                       router's messages and the progress lines\n"
         "  --pushes             print the other messages that reach it as the answers are\n"
         "                       printed (what the server pushes), the router's aside\n"
         "  --raw                print bodies as received (dataset texts are read otherwise)\n"
         "  --verbose            progress and the messaging client's log on standard error\n"
         "Message types the server answers itself:\n"
         "  versao get           the server's version (Mensagem, e.g. 1.0.121)\n"
         "  islive get           Parametro1 True while the server runs; Parametro2 the host's\n"
         "                       user, name, address and MAC\n"
         "Message types handed to the plant's handler for the type (it gives the actions;\n"
         "a type whose handler is not built yet gets no answer):\n";
  // Wraps the type names: a name goes on the current line only while the line, the name and two
  // more characters fit in 78, so a line ends at 77 characters at most. The last line is still
  // pending when the loop ends and is written after it.
  std::string line = " ";
  for (const char* tipo : kHandledTypes) {
    if (line.size() + std::strlen(tipo) + 2 > 78) {
      out << line << '\n';
      line = " ";
    }
    line += std::string(" ") + tipo;
  }
  out << line << '\n'
      << "Exits 0 once connected and done waiting (a missing answer is reported on\n"
         "standard error; with --pushes a request answered only by pushes, as the\n"
         "login is, reports none), 1 when it could not connect, 2 for a bad command\n"
         "line, 130 when interrupted before it connected.\n"
         "Examples:\n  "
      << kProgram << " --port 1883 versao get\n  " << kProgram
      << " --port 1883 --name P1 --pushes --p1 1 \\\n"
         "      --table \"COD_FUNCIONARIO=1;COD_MAQUINA=1\" apontamento.monitor registrar\n  "
      << kProgram
      << " --port 1883 --name P1 --pushes --p1 0001 --p3 0.9.3 \\\n"
         "      --p4 PLANTA1 apontamento.funcionario autenticacao 125\n";
}

// Accepts a decimal number that fills the whole text and lies in low..high. strtol skips leading
// blanks and takes a sign, so " 5" passes while "5 " and "5s" fail. On false, out keeps its old
// value.
bool ParseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The empty text needs its own test: strtol stops at its terminator at once, so the check on
  // *end alone would take it for a valid 0.
  if (*text == '\0' || *end != '\0' || errno != 0 || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// Header fields travel between "|" separators and cannot hold one, nor line
// breaks; only the body may.
bool PlainField(const std::string& s) {
  // The unsigned char matters: with a signed char the bytes of accented UTF-8 letters would be
  // negative, fall below 0x20 and be refused. A tab is refused as well as a line break.
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c == '|' || c < 0x20; });
}

// Reads the file, or standard input for "-", byte for byte, so CR LF pairs and a final line break
// stay in the body. An empty input gives an empty body and true; false means the file could not be
// opened.
bool ReadBody(const std::string& path, std::string& out) {
  std::ostringstream ss;
  if (path == "-") {
    ss << std::cin.rdbuf();
    out = ss.str();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// One --table row: NAME=VALUE pairs split at ";" (blank pairs skipped).
using TableRow = std::vector<std::pair<std::string, std::string>>;

// Splits at ";" and then at the first "=", so "A=1;B=x=y" gives A with "1" and B with "x=y". Names
// are trimmed and values are kept with their blanks; a value cannot hold ";". On false, why is set
// and row may already hold the pairs before the bad one.
bool ParseTableRow(const std::string& text, TableRow& row, std::string& why) {
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ';');) {
    if (vyn::Trim(item).empty()) continue;
    const size_t eq = item.find('=');
    const std::string name = vyn::Trim(item.substr(0, eq == std::string::npos ? 0 : eq));
    if (eq == std::string::npos || name.empty()) {
      why = "'" + item + "' is not NAME=VALUE";
      return false;
    }
    // Names are compared with SameText here as in TableColumn, so two pairs that would land in the
    // same column are refused instead of one overwriting the other.
    for (const auto& [other, value] : row)
      if (vyn::SameText(other, name)) {
        why = "column " + name + " twice in one row";
        return false;
      }
    row.emplace_back(name, item.substr(eq + 1));
  }
  return true;
}

// True for an integer that fits in 32 bits, the width of the integer column. 2147483647 passes;
// 3000000000 parses as a 64-bit number but is out of range, so it turns its column into text.
bool IsCode(const std::string& v) {
  const std::optional<int64_t> i = vyn::TryStrToInt64(v);
  return i && *i >= INT32_MIN && *i <= INT32_MAX;
}

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (binary 10xxxxxx): "é" is the
// two bytes C3 A9 and counts as 1.
size_t Characters(const std::string& v) {
  return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// The column of one name over every row: integer unless a value says
// otherwise, else text as wide as its longest value.
vyn::Column TableColumn(const std::string& name, const std::vector<TableRow>& rows) {
  vyn::Column c;
  c.name = name;
  c.type = vyn::FieldType::dtInt32;
  size_t widest = 1;
  for (const TableRow& row : rows)
    for (const auto& [n, v] : row)
      if (vyn::SameText(n, name)) {
        // One value that is not a code makes the column text for all rows, whatever the order. The
        // values "1", "" and "A12" give a text column of size 3. An empty value does not decide,
        // so a column with nothing but empty values stays integer and holds only NULLs.
        if (!v.empty() && !IsCode(v)) c.type = vyn::FieldType::dtAnsiString;
        widest = std::max(widest, Characters(v));
      }
  if (c.type == vyn::FieldType::dtAnsiString) c.size = static_cast<int32_t>(widest);
  return c;
}

// The dataset text of the --table rows; columns in the order they first appear.
bool TableBody(const std::vector<std::string>& texts, std::string& body, std::string& why) {
  // Works in three passes: parse all the rows, add the columns, then fill the cells. The columns
  // need all rows parsed first, since TableColumn looks at each of them for the type and width. A
  // failed parse returns before body is written.
  std::vector<TableRow> rows;
  for (const std::string& text : texts) {
    TableRow row;
    if (!ParseTableRow(text, row, why)) return false;
    // The row of --table "" has no pairs and is dropped here, so that option alone gives a table
    // with no columns and no rows.
    if (!row.empty()) rows.push_back(std::move(row));
  }
  vyn::MemTable table;
  for (const TableRow& row : rows)
    for (const auto& [name, value] : row)
      if (!table.FindColumn(name)) table.AddColumn(TableColumn(name, rows));
  for (const TableRow& row : rows) {
    const size_t r = table.AppendRow();
    for (const auto& [name, value] : row) {
      // The column is certain to exist, since the pass above added one for each name in rows. A
      // column that this row does not name is left unset, like one with an empty value.
      const size_t c = table.ColumnIndex(name);
      if (value.empty()) continue;  // NULL
      // Dereferencing the parsed number needs no check: the column is dtInt32 only if each
      // non-empty value in it passed IsCode.
      if (table.Columns()[c].type == vyn::FieldType::dtInt32)
        table.Set(r, c, vyn::Value(*vyn::TryStrToInt64(value)));
      else
        table.Set(r, c, vyn::Value(value));
    }
  }
  body = vyn::VYNFDTransport::ConvertToString(table);
  return true;
}

// Not a terminal's name: the server keeps no terminal session for it.
std::string HostInstanceName() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name is
  // terminated even when it is cut short.
  char buf[256] = {};
  std::string host = ::gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
  if (const auto dot = host.find('.'); dot != std::string::npos) host.resize(dot);
  // After the cut at the first dot, each byte that is not a letter or digit becomes "_". A host
  // "line-07.local" ends up as VYNSEND_LINE_07.
  for (char& c : host)
    c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  // LOCAL stands in when gethostname fails or leaves nothing before the first dot.
  return "VYNSEND_" + (host.empty() ? std::string("LOCAL") : host);
}

// Adds the prefix once: "P1" becomes "VYNCONNECT_P1", and a name that already starts with it is
// returned unchanged. The comparison is case-sensitive, so "vynconnect_P1" gets the prefix in
// front.
std::string TerminalName(const std::string& name) {
  return name.starts_with(kTerminalPrefix) ? name : std::string(kTerminalPrefix) + name;
}

// Returns nullopt after printing what is wrong.
std::optional<Options> Parse(int argc, char** argv) {
  // The loop only collects options and plain words. Checks that depend on several of them, such as
  // the number of words allowed beside --file or --table, wait until after it, so options may come
  // in any order and may also follow the words.
  Options o;
  std::vector<std::string> positional;
  std::string file;
  bool table = false;
  // Prints the reason with a short usage and returns nullopt, so each failing check can be written
  // as "return bad(...)"; main turns that into exit code 2.
  auto bad = [](const std::string& why) -> std::optional<Options> {
    std::cerr << kProgram << ": " << why << '\n'
              << "usage: " << kProgram << " [options] TIPO ACAO [MENSAGEM]  (--help: the options and the "
              << "message types)\n";
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(std::cout);
      std::exit(0);
    }
    if (arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (arg == "--raw") {
      o.raw = true;
      continue;
    }
    if (arg == "--all") {
      o.all = true;
      continue;
    }
    if (arg == "--pushes") {
      o.pushes = true;
      continue;
    }
    if (arg == "--") {
      // Everything after "--" is taken as a plain word, which is how a MENSAGEM that itself begins
      // with "--" can be sent.
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
      break;
    }
    // Words with a single dash, such as "-5", count as positional; of the single-dash forms only
    // -h is an option.
    if (!arg.starts_with("--")) {
      positional.emplace_back(arg);
      continue;
    }
    // A name it does not know is told as such, also as the last argument.
    static constexpr std::string_view kWithValue[] = {"--host", "--port", "--user", "--password", "--name",
                                                      "--to",   "--p1",   "--p2",   "--p3",       "--p4",
                                                      "--p5",   "--id",   "--file", "--table",    "--wait",
                                                      "--connect-timeout"};
    // An option that takes a value must be listed in kWithValue as well as handled in the chain
    // below. With the chain alone it would be refused here.
    if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) == std::end(kWithValue))
      return bad("unknown option " + std::string(arg));
    if (i + 1 >= argc) return bad(std::string(arg) + " needs a value");
    const char* value = argv[++i];
    if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port") {
      if (!ParseInt(value, 1, 65535, o.port)) return bad("bad port " + std::string(value));
    } else if (arg == "--user") {
      o.user = value;
    } else if (arg == "--password") {
      o.password = value;
    } else if (arg == "--name") {
      // TerminalName would turn an empty name into the bare prefix, which is not empty, so the
      // fallback to the host name further down would not replace it.
      if (*value == '\0') return bad("--name cannot be empty");
      o.name = TerminalName(value);
      o.named = true;
    } else if (arg == "--to") {
      o.to = value;
    } else if (arg == "--p1") {
      o.parametro1 = value;
    } else if (arg == "--p2") {
      o.parametro2 = value;
    } else if (arg == "--p3") {
      o.parametro3 = value;
    } else if (arg == "--p4") {
      o.parametro4 = value;
    } else if (arg == "--p5") {
      o.parametro5 = value;
    } else if (arg == "--id") {
      // main takes an empty id to mean that none was given and keeps the fresh one, so an empty
      // --id is refused here instead of being dropped silently.
      if (*value == '\0') return bad("--id cannot be empty");
      o.id = value;
    } else if (arg == "--file") {
      file = value;
    } else if (arg == "--table") {
      o.tableRows.emplace_back(value);
      table = true;
    } else if (arg == "--wait") {
      if (!ParseInt(value, 0, 86400, o.waitSeconds)) return bad("bad --wait " + std::string(value));
    } else if (arg == "--connect-timeout") {
      if (!ParseInt(value, 1, 3600, o.connectTimeoutSeconds))
        return bad("bad --connect-timeout " + std::string(value));
    } else {
      return bad("unknown option " + std::string(arg));
    }
  }
  if (positional.size() < 2) return bad("give TIPO and ACAO");
  if (table && !file.empty()) return bad("--file and --table both give MENSAGEM");
  // The body has one source. Without --file or --table up to three words are allowed; with either,
  // the third word would compete with it. For "versao get a b" the limit is 3 and the word
  // reported is positional[3], "b".
  const size_t most = file.empty() && !table ? 3 : 2;
  if (positional.size() > most)
    return bad("surplus argument '" + positional[most] + "': " +
               (table ? "MENSAGEM comes from --table"
                      : file.empty() ? "a MENSAGEM with blanks goes in quotes" : "MENSAGEM comes from --file"));
  o.tipo = positional[0];
  o.acao = positional[1];
  if (positional.size() == 3) o.mensagem = positional[2];
  // The body is read only after the words have been counted, so a call with too few or too many of
  // them fails without waiting on standard input.
  if (!file.empty() && !ReadBody(file, o.mensagem)) return bad("cannot read " + file);
  if (std::string why; table && !TableBody(o.tableRows, o.mensagem, why)) return bad("--table: " + why);
  if (o.name.empty()) o.name = HostInstanceName();
  if (o.host.empty() || o.to.empty()) return bad("--host and --to cannot be empty");
  // The client's endpoint entry is "host:user:password".
  if (o.host.find(':') != std::string::npos || o.user.find(':') != std::string::npos ||
      o.password.find(':') != std::string::npos)
    return bad("host, user and password cannot contain ':'");
  // These are the option values that main puts into header fields. Mensagem is left out on
  // purpose, since the body may hold separators and line breaks. An option that feeds another
  // header field belongs in this list too, or a "|" in it would shift the fields after it.
  for (const std::string* f : {&o.name, &o.to, &o.tipo, &o.acao, &o.parametro1, &o.parametro2,
                               &o.parametro3, &o.parametro4, &o.parametro5, &o.id})
    if (!PlainField(*f)) return bad("'" + *f + "': header fields cannot hold '|' or line breaks");
  if (o.tipo.empty() || o.acao.empty()) return bad("TIPO and ACAO cannot be empty");
  return o;
}

// Set by the signal handler and polled about every 50 ms by WaitConnected and Linger. It is not
// cleared again, so one signal ends whichever wait is running and those that follow.
std::atomic<bool> gInterrupted{false};

// Does no more than set the flag: taking a mutex, writing to a stream or notifying a condition
// variable is not allowed in a signal handler. That is why the waits poll.
void OnSignal(int) { gInterrupted = true; }

// Everything that reaches the terminal goes through here, whichever thread.
std::mutex gOut;

// With --all, progress and problems go to standard output, between the
// messages, as they happen; otherwise standard output holds only the answers
// and a problem goes to standard error.
enum class Line { kProgress, kProblem };
// main sets these two before it starts the loop and the client, and afterwards they are only read,
// so they need no lock.
bool gAll = false;
bool gVerbose = false;

// Picks the stream: with --all everything goes to standard output; otherwise problems go to
// standard error and progress appears there only with --verbose. It locks gOut, which is not
// recursive, so a caller must not already hold it.
void Say(const std::string& line, Line kind = Line::kProgress) {
  std::lock_guard l(gOut);
  if (gAll)
    std::cout << kProgram << ": " << line << std::endl;
  else if (kind == Line::kProblem || gVerbose)
    std::cerr << kProgram << ": " << line << std::endl;
}

// Control characters shown as \xNN (a lone CR too); a body's line breaks
// start an indented line.
std::string Readable(std::string_view s, size_t indent) {
  // Takes the text one line at a time. With indent 2, "a\r\nb" becomes "a", a line break, two
  // blanks and "b". A text that ends in a line break gives one more, empty piece, so the result
  // then ends in the indent.
  std::string out;
  for (size_t start = 0;;) {
    const size_t nl = s.find('\n', start);
    std::string_view piece = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a CR directly before a line break is dropped, as part of the CR LF pair. Any other CR
    // stays in the piece and is shown as \x0D below, since printed raw it would move the cursor
    // back over the line.
    if (nl != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    for (const char c : vyn::EscapeTerminalControls(piece)) {
      if (c == '\r')
        out += "\\x0D";
      else
        out += c;
    }
    if (nl == std::string_view::npos) return out;
    out += '\n';
    out.append(indent, ' ');
    start = nl + 1;
  }
}

// "  Label:" padded to `indent` columns, then the value, continued at that
// indent.
std::string Field(std::string_view label, std::string_view value, size_t indent) {
  std::string line = "  " + std::string(label) + ":";
  // "  Tipo:" has 7 characters, so with indent 14 it gets 7 blanks. A label that reaches or passes
  // the indent still gets one blank, so it does not run into the value.
  line.append(indent > line.size() ? indent - line.size() : 1, ' ');
  return line + Readable(value, indent) + "\n";
}

// Bodies that hold a dataset text (pure Base64 in lines) are shown as the
// table they carry.
std::optional<vyn::MemTable> AsDataset(const std::string& body) {
  // A cheap screen before decoding: a text under 16 bytes, or with a character outside the Base64
  // alphabet and line breaks, is plain text. "125" stops here. A long plain word can pass the
  // screen, and then an exception from the decoder is what marks it as plain.
  if (body.size() < 16 || !std::all_of(body.begin(), body.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n';
      }))
    return std::nullopt;
  try {
    vyn::MemTable t;
    vyn::VYNFDTransport::ConvertFromString(t, body);
    return t;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string DescribeTable(const vyn::MemTable& t) {
  // Limits only what is printed, not what is read: a table of 120 rows shows rows 0 to 49 and then
  // "... 70 more row(s)".
  constexpr size_t kMaxRows = 50;
  std::string out = "    table " + (t.Name().empty() ? std::string("-") : t.Name()) + ", " +
                    std::to_string(t.ColumnCount()) + " column(s), " +
                    std::to_string(t.RowCount()) + " row(s)\n";
  for (size_t r = 0; r < t.RowCount() && r < kMaxRows; ++r) {
    std::string line = "    [" + std::to_string(r) + "]";
    for (size_t c = 0; c < t.ColumnCount(); ++c) {
      const vyn::Value& v = t.Get(r, c);
      // NULL is written out as a word, so it can be told from an empty text, which shows as
      // "NAME=" with nothing after it. Line breaks inside a value continue at column 6, deeper
      // than the rows, so they do not look like a new row.
      line += (c == 0 ? " " : "; ") + t.Columns()[c].name + "=" +
              (v.IsNull() ? std::string("NULL") : Readable(v.AsString(), 6));
    }
    out += line + "\n";
  }
  if (t.RowCount() > kMaxRows)
    out += "    ... " + std::to_string(t.RowCount() - kMaxRows) + " more row(s)\n";
  return out;
}

// Joins the fields as they were received. Escaping is left to Print, which passes each note
// through Readable.
std::string Summary(const ProClienteDescricao& d) {
  return d.NomeInstancia + "  ID " + d.ID + "  " + d.Grupo + "/" + d.SubGrupo + "  RouterID " +
         (d.RouterID.empty() ? "-" : d.RouterID) + "  Disponibilidade " +
         std::to_string(d.Disponibilidade);
}

// Links the client's callbacks with the main thread. The callbacks record status and counts under
// mu_ and print under gOut; main waits on cv_ and reads the counts through the getters. The two
// mutexes are not held together, and new code should keep it so, because printing can block for
// long. The object must outlive the client, whose callbacks hold its address.
class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}

  // Has to run before Connect: a status event that came earlier would be lost, and WaitConnected
  // would run into its time-out.
  void Attach(ClientProtocol& c) {
    c.OnReciveMsg = [this](const ProtMsg& m) { Received(m); };
    c.OnStatusChanged = [this](MqttConnectionStatus s) { Status(s); };
    c.OnLog = [this](LogType t, const std::string& line) {
      // Errors from the client's log are shown even without --verbose. They go to standard error
      // with --all too, unlike the lines written by Say.
      if (o_.verbose || t == LogType::ltError) {
        std::lock_guard l(gOut);
        std::cerr << "[log] " << vyn::EscapeTerminalControls(line) << '\n';
      }
    };
  }

  // True once the session is up and registered; false after a refusal, the
  // time-out or an interrupt.
  bool WaitConnected(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock l(mu_);
    // Waits in slices of at most 50 ms, because the signal handler cannot notify cv_ and the flag
    // has to be polled. Status wakes it early through cv_. An interrupt that comes once connected_
    // is set still returns true.
    while (!connected_ && !refused_ && !gInterrupted) {
      // The last slice is cut to the deadline. A time-out of a slice ends the loop only when the
      // whole deadline has also passed; otherwise the conditions are checked again.
      if (cv_.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + 50ms)) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline)
        break;
    }
    return connected_;
  }

  std::string LastStatus() const {
    std::lock_guard l(mu_);
    return lastStatus_;
  }

  // While the ID is empty no message counts as an answer, so anything that arrives before this
  // call and is not from the router is counted as a push.
  void SetSentId(const std::string& id) {
    std::lock_guard l(mu_);
    sentId_ = id;
  }

  // Each getter takes the lock by itself, so figures read one after another may belong to
  // different moments while messages are still arriving.
  int Answers() const {
    std::lock_guard l(mu_);
    return answers_;
  }
  // Set by a matching entry in the router's messages, and also by an answer, which proves the
  // route even when no such entry was seen.
  bool RouteFound() const {
    std::lock_guard l(mu_);
    return routeFound_;
  }
  // Any message of a router reached this client.
  bool RouterHeard() const {
    std::lock_guard l(mu_);
    return routerHeard_;
  }
  int ReceivedCount() const {
    std::lock_guard l(mu_);
    return received_;
  }
  // The messages for this terminal other than the answers and the router's.
  int Pushes() const {
    std::lock_guard l(mu_);
    return pushes_;
  }

 private:
  void Status(MqttConnectionStatus s) {
    {
      std::lock_guard l(mu_);
      lastStatus_ = ClientProtocol::GetStatusMessage(s);
      // The status event comes after the client subscribed and registered.
      if (s == MqttConnectionStatus::csConnected) connected_ = true;
      // These two refusals end the wait at once, as the same credentials would be refused again.
      // Other failures leave it running until the time-out, so a broker that comes up meanwhile is
      // still reached.
      if (s == MqttConnectionStatus::csConnectionRejected_InvalidCredentials ||
          s == MqttConnectionStatus::csConnectionRejected_ClientNotAuthorized)
        refused_ = true;
    }
    // Printed after mu_ is released, so a slow terminal does not hold up the getters. It depends
    // on --verbose; --all alone does not show status lines.
    if (o_.verbose) Say("status: " + ClientProtocol::GetStatusMessage(s));
    cv_.notify_all();
  }

  // --to may name a client by its instance name or by its ID, so both are compared. An entry whose
  // Disponibilidade is 0 or less does not count as a route even if the name matches.
  bool IsDestination(const ProClienteDescricao& d) const {
    return d.Disponibilidade > 0 && (d.NomeInstancia == o_.to || d.ID == o_.to);
  }

  // Works in three steps: read what a router message says about clients, update the counts in one
  // short locked section, then print with mu_ released. Each message is counted, whether or not
  // the options let it be printed.
  void Received(const ProtMsg& m) {
    std::vector<std::string> notes;
    bool route = false;
    if (m.Tipo == "sys.router") {
      if (m.Acao == "pesq.result") {
        // A search result that cannot be decoded becomes a note, so the exception does not leave
        // the callback and the message is still counted and printed.
        try {
          vyn::MemTable rows;
          vyn::VYNFDTransport::ConvertFromString(rows, m.Mensagem);
          if (rows.RowCount() == 0) notes.push_back("(no route found)");
          // Each row carries one client description as text in its first column; the column count
          // is tested so that a table without columns is not read. One matching row is enough to
          // set route.
          for (size_t r = 0; r < rows.RowCount() && rows.ColumnCount() > 0; ++r) {
            const auto d = ProClienteDescricao::Parse(rows.Get(r, 0).AsString());
            route = route || IsDestination(d);
            notes.push_back("(route) " + Summary(d));
          }
        } catch (const std::exception& e) {
          notes.push_back(std::string("(unreadable search result: ") + e.what() + ")");
        }
      } else if ((m.Acao == "add" || m.Acao == "del" || m.Acao == "ping.result") &&
                 !m.Mensagem.empty()) {
        const auto d = ProClienteDescricao::Parse(m.Mensagem);
        // Of the three, only "add" can establish a route: "del" reports a client that is leaving,
        // and "ping.result" is just noted.
        if (m.Acao == "add") route = IsDestination(d);
        notes.push_back("(client) " + Summary(d));
      }
    }
    bool answer = false;
    {
      std::lock_guard l(mu_);
      ++received_;
      // An answer is recognised by its ID alone, not by its type or sender. The router's messages
      // are excluded even if they carry the same ID, so they do not pass for the destination's
      // reply.
      answer = m.Tipo != "sys.router" && !sentId_.empty() && m.ID == sentId_;
      if (answer) ++answers_;
      else if (m.Tipo != "sys.router") ++pushes_;
      // Both flags only ever go from false to true, so a later message cannot undo what the report
      // in main relies on.
      routeFound_ = routeFound_ || route || answer;
      routerHeard_ = routerHeard_ || m.Tipo == "sys.router";
    }
    if (o_.all)
      Print(m, answer, notes, o_.raw);
    else if (answer || (o_.pushes && m.Tipo != "sys.router"))
      PrintAnswer(m, o_.raw);
  }

  // Parametro1 to Parametro5 and the body through `field`; one that holds a
  // dataset text as the table it carries (unless `raw`), its size and `note`
  // in its place.
  template <typename FieldFn>
  static std::string ParametersAndBody(const ProtMsg& m, bool raw, const FieldFn& field, const char* note) {
    // Tries each field as a dataset, since a parameter can carry one as well as the body. For a
    // dataset, the label gets a placeholder with the size of the encoded text, and the decoded
    // table follows on its own lines.
    auto part = [&](std::string_view label, const std::string& value) {
      if (const auto table = raw ? std::nullopt : AsDataset(value))
        return field(label, "<dataset text, " + std::to_string(value.size()) + " bytes" + note +
                                "; --raw shows it>") +
               DescribeTable(*table);
      return field(label, value);
    };
    return part("Parametro1", m.Parametro1) + part("Parametro2", m.Parametro2) + part("Parametro3", m.Parametro3) +
           part("Parametro4", m.Parametro4) + part("Parametro5", m.Parametro5) + part("Mensagem", m.Mensagem);
  }

  // One answer: its type and action, the sender and the fields it carries.
  void PrintAnswer(const ProtMsg& m, bool raw) {
    // Empty fields are left out here, so a short answer stays short; Print shows them all.
    auto field = [](std::string_view label, std::string_view value) {
      return value.empty() ? std::string() : Field(label, value, 14);
    };
    // The whole block is built before gOut is taken, so the decoding does not hold up other output
    // and the block comes out in one piece.
    const std::string out =
        Readable(m.Tipo + " / " + m.Acao + "  from " + m.IDOrigem, 2) + "\n" + ParametersAndBody(m, raw, field, "");
    std::lock_guard l(gOut);
    // The blank line goes before each block except the first, so none is left after the last one.
    if (printedAnswer_) std::cout << '\n';
    printedAnswer_ = true;
    std::cout << out << std::flush;
  }

  static void Print(const ProtMsg& m, bool answer, const std::vector<std::string>& notes, bool raw) {
    // 22 is the width of the longest label, "  ConfirmacaoEntrega:" with 21 characters, plus one
    // blank, so all values line up.
    auto field = [](std::string_view label, std::string_view value) { return Field(label, value, 22); };
    std::string out = "<<< " + vyn::FormatDateTime("hh:nn:ss.zzz", vyn::Now()) + "  " +
                      Readable(m.Tipo + " / " + m.Acao, 4) + (answer ? "   (answer)" : "") + "\n";
    out += field("Versao", m.Versao);
    out += field("ID", m.ID);
    out += field("IDOrigem", m.IDOrigem);
    out += field("IDDestino", m.IDDestino);
    out += field("Controle", m.Controle);
    out += field("ConfirmacaoEntrega", m.ConfirmacaoEntrega ? "True" : "False");
    out += field("Tipo", m.Tipo);
    out += field("Acao", m.Acao);
    out += ParametersAndBody(m, raw, field, ", read below");
    for (const auto& n : notes) out += "  " + Readable(n, 4) + "\n";
    std::lock_guard l(gOut);
    std::cout << out << std::endl;
  }

  // A reference, not a copy: the options must live as long as the session. In main they do, as
  // parsed is declared before it.
  const Options& o_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  bool refused_ = false;
  // Shown in the "could not connect" line when no status event arrived before the time-out.
  std::string lastStatus_ = "Não conectado.";
  std::string sentId_;
  int received_ = 0;
  int answers_ = 0;
  int pushes_ = 0;
  bool routeFound_ = false;
  bool routerHeard_ = false;
  bool printedAnswer_ = false;  // under gOut
};

// Sleeps up to the given time; false when interrupted.
bool Linger(std::chrono::seconds how_long) {
  // Sleeps in slices of 50 ms so that a signal ends the wait promptly. With --wait 0 the loop is
  // not entered and it returns at once.
  const auto deadline = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gInterrupted) return false;
    std::this_thread::sleep_for(50ms);
  }
  return !gInterrupted;
}

}  // namespace

// Parses, connects, sends the one message, listens and then reports. The exit code is settled by
// the connection: once it is up, the result stays 0 whatever answers come.
int main(int argc, char** argv) {
  const std::optional<Options> parsed = Parse(argc, argv);
  if (!parsed) return 2;
  const Options& o = *parsed;
  gAll = o.all;
  gVerbose = o.verbose;

  struct sigaction sa {};
  // Installed after Parse, so Ctrl-C while the body is still being read from standard input ends
  // the program in the default way.
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM}) ::sigaction(sig, &sa, nullptr);

  int rc = 0;
  // Declared outside the block below so that it outlives the client, which calls into it until it
  // is destroyed.
  Session session(o);
  {
    // Destroyed in reverse: the client first (it drops the session, so the
    // broker's last will tells the router at once), then the loop, then the
    // send pool the client used.
    vyn::ThreadPool sendPool(2, "vyn-send");
    vyn::EventLoop loop;
    loop.Start();
    ClientProtocol::Options copts;
    copts.port = o.port;
    copts.sendPool = &sendPool;
    copts.timing.connectInterval = 1000ms;
    // The product fits an int, because Parse limits the seconds to 3600, giving at most 3,600,000.
    copts.timing.connectTimeoutMs = o.connectTimeoutSeconds * 1000;
    auto client = std::make_unique<ClientProtocol>(loop, copts);
    client->SetGrupo("TERMINAL");
    client->SetSubGrupo("CONNECT");
    client->SetNome(o.named ? o.name : "VYNSEND");
    client->SetNomeInstancia(o.name);
    client->SetVersao("1");
    client->SetDescricao("vyn-send: one message from the command line");
    // Two of these may run side by side under the same name.
    client->SetNomeDeInstanciaUnica(false);
    client->SetConexaoExterna(false);
    client->SetListaConexao({o.host + ":" + o.user + ":" + o.password});
    session.Attach(*client);

    bool up = false;
    // An exception leaves up false, so the general "could not connect" line follows the specific
    // one and the exit code is 1.
    try {
      client->Connect();
      up = session.WaitConnected(std::chrono::seconds(o.connectTimeoutSeconds));
    } catch (const std::exception& e) {
      Say(std::string("cannot connect: ") + Readable(e.what(), 2), Line::kProblem);
    }
    if (!up) {
      // An interrupt is the user's own doing, so it ends with 130 and no error line.
      if (gInterrupted) {
        rc = 130;
      } else {
        Say("could not connect to " + o.host + ":" + std::to_string(o.port) + " (" +
                session.LastStatus() + ")",
            Line::kProblem);
        rc = 1;
      }
    } else {
      Say("connected to " + o.host + ":" + std::to_string(o.port) + " as " + o.name + " (ID " +
          client->SessionID() + ")");
      ProtMsg msg = ProtMsg::Create();
      // A named terminal is answered by its name, which the router resolves;
      // otherwise by the client ID.
      msg.IDOrigem = o.named ? o.name : client->SessionID();
      msg.IDDestino = o.to;
      msg.Tipo = o.tipo;
      msg.Acao = o.acao;
      msg.Parametro1 = o.parametro1;
      msg.Parametro2 = o.parametro2;
      msg.Parametro3 = o.parametro3;
      msg.Parametro4 = o.parametro4;
      msg.Parametro5 = o.parametro5;
      msg.Mensagem = o.mensagem;
      if (!o.id.empty()) msg.ID = o.id;
      // The ID is recorded before sending: an answer can arrive on another thread before
      // SendMessage returns, and would otherwise be counted as a push.
      session.SetSentId(msg.ID);
      client->SendMessage(msg);
      Say("sent " + o.tipo + " / " + o.acao + " to " + o.to + " (ID " + msg.ID +
          "); listening for " + std::to_string(o.waitSeconds) + " s");
      // The result is ignored on purpose of the exit code: an interrupt here only shortens the
      // listening, and the report below still runs with rc at 0.
      Linger(std::chrono::seconds(o.waitSeconds));
      // The order goes from the best news to the worst diagnosis that fits. If the router replies
      // with an empty search result, RouterHeard is true and RouteFound false, so "no route to" is
      // printed. Only when nothing came from a router is the router itself doubted, and "no answer
      // from" means that the destination was found but stayed silent.
      if (session.Answers() > 0)
        Say(std::to_string(session.Answers()) + " answer(s) to " + msg.ID + ", " +
            std::to_string(session.ReceivedCount()) + " message(s) in all");
      else if (o.pushes && session.Pushes() > 0)  // answered by pushes alone, as the login is
        Say(std::to_string(session.Pushes()) + " message(s) for this terminal, none with ID " + msg.ID);
      else if (!session.RouteFound() && !session.RouterHeard())
        Say("no router answered within " + std::to_string(o.waitSeconds) + " s, so " + o.to +
                " could not be looked up: is the plant's router connected to " + o.host + ":" +
                std::to_string(o.port) + "?",
            Line::kProblem);
      else if (!session.RouteFound())
        Say("no route to " + o.to + ": the router knows no client by that name", Line::kProblem);
      else
        Say("no answer from " + o.to + " within " + std::to_string(o.waitSeconds) + " s", Line::kProblem);
    }
    // Done by hand because the loop is stopped on the next line: left to its destructor, the
    // client would go only after the loop had stopped and could no longer use it to close the
    // session.
    client.reset();
    loop.Stop();
  }
  return rc;
}
