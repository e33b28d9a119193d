/*
 * Reads the server's INI file into a ServerSettings and writes one back, with four secrets held in
 * the file as protected text. On the way in, ReadAll fetches each value through Reader, which
 * notes in Notes what it could not take and remembers each name it asked for; CheckNames then
 * holds the file's names against that record, so it has to run last. LoadSettings turns refusals
 * into an exception, while ReadSettingsForEditing returns them as problems beside the values. On
 * the way out, Save opens the file again and Writer puts in the fields that need writing. A
 * setting has to be named alike in ReadAll and Save, or what is saved is not what is read.
 */
#include "server/settings.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/inifile.h"
#include "core/protected_value.h"
#include "core/regional.h"
#include "core/text_utils.h"

namespace vyn {

namespace {

// Names a secret's place in the file. The pair also goes to the SecretStore with each read and
// write, so both sides must use the same spelling.
struct SecretKey {
  const char* section;
  const char* key;
};
constexpr SecretKey kDatabasePassword{"BancoSql", "Password"};
constexpr SecretKey kBrokerPassword{"Mensageria", "Senha"};
constexpr SecretKey kFactoryLogin{"Anexos", "FactoryLogin"};
constexpr SecretKey kSupportPassword{"SuporteRemoto", "Senha"};
// Compared, SettingsNeedProtection and ProtectSettingsFile walk this list. A new secret missing
// here would be compared by its raw text, and ProtectSettingsFile would leave it as plain text.
constexpr SecretKey kSecrets[] = {kDatabasePassword, kBrokerPassword, kFactoryLogin, kSupportPassword};

// The file, refused when it is no settings file at all.
IniFile OpenSettings(const std::string& iniPath) {
  IniFile ini(iniPath);
  // A file that does not exist has to get past this test: LoadSettings accepts one and only warns
  // that the defaults apply.
  if (!ini.Problem().empty())
    throw InvalidSettingsFile("arquivo de configuração inválido: " + iniPath + ": " + ini.Problem());
  return ini;
}

// Puts one password into the ini through the SecretStore. An empty password for a key the file
// lacks adds nothing, so a save does not create empty secret keys.
void WriteSecret(IniFile& ini, const SecretKey& s, const std::string& password, SecretStore& keys) {
  if (password.empty() && !ini.ValueExists(s.section, s.key)) return;
  const std::string current = ini.ReadString(s.section, s.key, "");
  // ForWriting gets the text now in the file as well as the new password, so it can hand the same
  // text back. In that case a non-empty password is not written again.
  const std::string text = keys.ForWriting(s.section, s.key, current, password);
  if (password.empty() || text != current) ini.WriteString(s.section, s.key, text);
}

// Joins list items the way ReadAll splits them. An item must not hold a comma itself: "a,b" as one
// item would come back as two.
std::string JoinCommas(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// The overload is picked by the field's type in Writer::Put. Each gives text that Reader takes
// back: a bool becomes "1" or "0", a list its comma form.
std::string ValueText(const std::string& v) { return v; }
std::string ValueText(int v) { return std::to_string(v); }
std::string ValueText(bool v) { return v ? "1" : "0"; }
std::string ValueText(const std::vector<std::string>& v) { return JoinCommas(v); }

// Without `before`, a key the file does not hold yet is written only when
// its value is not the default: a save adds what someone chose, not every
// section. With it, only what changed since `before` is written.
class Writer {
 public:
  // `before` may be null. The ini, the keys and both settings are held by reference or pointer, so
  // they must outlive the Writer.
  Writer(IniFile& ini, SecretStore& keys, const ServerSettings& s, const ServerSettings* before)
      : ini_(ini), keys_(keys), s_(s), before_(before) {}
  // The member pointer picks the same field out of the new, the previous and the default settings,
  // so one call per key does for both kinds of save.
  template <class T>
  void Put(const char* section, const char* key, T ServerSettings::*field) {
    const T& value = s_.*field;
    // Without `before`, a default value is still written when the key is there. If the file says
    // MaxHandlers=50 and the default was chosen again, skipping it would leave 50 in force.
    if (before_ ? value == before_->*field : value == def_.*field && !ini_.ValueExists(section, key)) return;
    ini_.WriteString(section, key, ValueText(value));
  }
  // Without `before` the secret goes on to WriteSecret, which has its own test for a key that is
  // not there.
  void Secret(const SecretKey& k, std::string ServerSettings::*field) {
    if (before_ && s_.*field == before_->*field) return;
    WriteSecret(ini_, k, s_.*field, keys_);
  }

 private:
  IniFile& ini_;
  SecretStore& keys_;
  const ServerSettings& s_;
  const ServerSettings* before_;
  const ServerSettings def_;
};

// What a reading of the file could not take, besides the values it gives.
struct Notes {
  std::vector<std::string> warnings;   // whole lines, each naming the file
  std::vector<std::string> refusals;   // "[section] key: why", for InvalidSettingsFile
  std::vector<std::string> problems;   // protected values that could not be read
  // Filled by both Warn and Refuse. After a warning the setting holds the default; after a refusal
  // it depends on the key: DriverName and Server keep the text as written, Porta keeps the
  // default.
  std::vector<SettingsKeyText> badValues;
  // Secrets left empty while editing. Their text is left empty here too, so the unreadable value
  // is not passed on.
  std::vector<SettingsKeyText> lostSecrets;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The values of one file, each mistake noted where it is met.
class Reader {
 public:
  // `editing` changes one thing: whether Secret throws on a value it cannot read or notes it and
  // goes on.
  Reader(const IniFile& ini, SecretStore& keys, Notes& notes, bool editing)
      : ini_(ini), keys_(keys), notes_(notes), editing_(editing) {}

  std::string String(const char* section, const char* key, const std::string& def) {
    Asked(section, key);
    return ini_.ReadString(section, key, def);
  }
  // Gives the number when it lies within low and high, both included. A missing key gives the
  // default silently; a bad value gives it with a warning.
  int Range(const char* section, const char* key, int def, int low, int high) {
    Asked(section, key);
    if (!ini_.ValueExists(section, key)) return def;
    const std::string text = ini_.ReadString(section, key, "");
    // Parsed as 64 bits so that a number too big for int is still seen as a number out of range:
    // 5000000000 fails the test against high and is warned of, instead of wrapping in the cast.
    const std::optional<int64_t> v = TryStrToInt64(text);
    if (v && *v >= low && *v <= high) return static_cast<int>(*v);
    Warn(section, key, text,
         "não é um número de " + std::to_string(low) + " a " + std::to_string(high) + "; usado " +
             std::to_string(def));
    return def;
  }
  // "0" is false, any other integer true.
  bool Bool(const char* section, const char* key, bool def) {
    Asked(section, key);
    if (!ini_.ValueExists(section, key)) return def;
    const std::string text = ini_.ReadString(section, key, "");
    if (const std::optional<int64_t> v = TryStrToInt64(text)) return *v != 0;
    Warn(section, key, text, std::string("não é 0 nem 1; usado ") + (def ? "1" : "0"));
    return def;
  }
  // A value the start refuses: a default in its place would take the plant
  // somewhere else.
  void Refuse(const char* section, const char* key, const std::string& text, const std::string& why) {
    // Only noted, not thrown, so that one reading can gather every refusal and the admin sees them
    // together.
    notes_.refusals.push_back("[" + std::string(section) + "] " + key + ": " + Quoted(text) + " " + why);
    notes_.badValues.push_back({section, key, text});
  }
  // The same key's text under another line, as a comparison sees it: a
  // protected value by the password it holds.
  std::string Compared(const std::string& section, const std::string& key, const std::string& text) const {
    // The names come from the file in whatever letter case it uses, hence SameText. The store is
    // then asked with the spelling of kSecrets.
    for (const SecretKey& k : kSecrets)
      if (SameText(k.section, section) && SameText(k.key, key)) try {
          return keys_.Read(k.section, k.key, text);
        } catch (const std::runtime_error&) {
          // A value that cannot be read stands for itself, so two such values count as equal only
          // when their texts are identical.
          return text;
        }
    return text;
  }
  // The sections and keys read, each as the reading spells it.
  const std::vector<std::pair<std::string, std::string>>& Known() const { return asked_; }
  std::string Secret(const SecretKey& k) {
    Asked(k.section, k.key);
    try {
      return keys_.Read(k.section, k.key, ini_.ReadString(k.section, k.key, ""));
    } catch (const std::runtime_error& e) {
      // At a start the exception leaves ReadAll at once, before the remaining keys are read, so
      // refusals noted so far are not reported with it.
      if (!editing_) throw;
      notes_.problems.push_back(e.what());
      notes_.lostSecrets.push_back({k.section, k.key, ""});
      return std::string();
    }
  }

 private:
  // Quotes the value in the message. Range and Bool are its callers; secrets do not come through
  // here and must not.
  void Warn(const char* section, const char* key, const std::string& text, const std::string& why) {
    notes_.warnings.push_back("arquivo de configuração " + ini_.FileName() + ": [" + section + "] " + key + ": " +
                              Quoted(text) + " " + why);
    notes_.badValues.push_back({section, key, text});
  }

  // Notes a name once, in the order of first asking. That order matters later: when two known
  // names are equally near to a misspelt one, Nearest keeps the earlier.
  void Asked(const char* section, const char* key) {
    for (const auto& [s, k] : asked_)
      if (s == section && k == key) return;
    asked_.emplace_back(section, key);
  }

  const IniFile& ini_;
  SecretStore& keys_;
  Notes& notes_;
  bool editing_;
  std::vector<std::pair<std::string, std::string>> asked_;
};

// Names compared as people misspell them: letter case, accents, blanks,
// "_" and "-" aside ("Endereço" is Endereco).
std::string Folded(std::string_view name) {
  // An accented letter takes more than one byte in UTF-8, so it is matched as a piece of text and
  // not as a char. A letter not in the table is copied byte by byte.
  static const std::pair<std::string_view, char> kAccents[] = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"è", 'e'},
      {"í", 'i'}, {"ì", 'i'}, {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ò", 'o'}, {"ö", 'o'}, {"ú", 'u'},
      {"ù", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"ñ", 'n'}, {"Á", 'a'}, {"À", 'a'}, {"Â", 'a'}, {"Ã", 'a'},
      {"É", 'e'}, {"Ê", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ô", 'o'}, {"Õ", 'o'}, {"Ú", 'u'}, {"Ü", 'u'},
      {"Ç", 'c'}};
  std::string out;
  // No step in the loop header: each branch moves i itself, by one byte or by the length of the
  // accented letter.
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == ' ' || c == '\t' || c == '_' || c == '-') {
      ++i;
      continue;
    }
    bool accent = false;
    // At the end of the name substr gives a shorter piece, which does not match, so nothing is
    // read past the end.
    for (const auto& [from, to] : kAccents)
      if (name.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        accent = true;
        break;
      }
    if (accent) continue;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    ++i;
  }
  return out;
}

// Edits from one name to the other, a swap of two neighbours counting one.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i bytes of a and the first j bytes of b. Row
  // and column 0 stand for the empty text, which takes as many edits as the other has bytes.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of dropping a byte of a, adding one of b, or pairing the two last bytes,
      // which is free when they are equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // "prota" and "porta" differ by one swap, so they are 1 apart here; by replacing letters
      // alone they would be 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Other names an admin gives a key or a section: the window's labels, the
// other language, the drivers' own words.
struct OtherNames {
  const char* section;
  const char* key;  // empty: the section itself
  std::vector<const char*> names;
};
const std::vector<OtherNames>& KnownOtherNames() {
  // Section and key must be spelt exactly as ReadAll asks for them, because CheckNames looks them
  // up with a plain comparison. The other names need no such care; Nearest folds them.
  static const std::vector<OtherNames> names = {
      {"BancoSql", "", {"Banco", "BancoDeDados", "Database", "SQL"}},
      {"BancoSql", "DriverName", {"Driver", "NomeDoDriver", "DriverID"}},
      {"BancoSql", "DataBase", {"Banco", "BancoDeDados", "DBName"}},
      {"BancoSql", "Server", {"Servidor", "Host", "HostName"}},
      {"BancoSql", "User", {"Usuario", "UserName", "Login"}},
      {"BancoSql", "Password", {"Senha", "Pwd", "Pass"}},
      {"Mensageria", "", {"MQTT", "Broker"}},
      {"Mensageria", "Endereco", {"Host", "HostName", "Servidor", "Server", "Broker", "Address"}},
      {"Mensageria", "Porta", {"Port"}},
      {"Mensageria", "Usuario", {"User", "UserName", "Login"}},
      {"Mensageria", "Senha", {"Password", "Pwd", "Pass"}},
      {"SuporteRemoto", "Usuario", {"User", "UserName", "Login"}},
      {"SuporteRemoto", "Senha", {"Password", "Pwd", "Pass"}},
  };
  return names;
}

// The keys whose default takes the plant to another server, port, account
// or database: one misspelt, or given twice with two values, refuses the
// start.
struct ConnectionKey {
  const char* section;
  const char* key;
  std::string def;
};
std::vector<ConnectionKey> ConnectionKeys() {
  // The defaults come from a fresh ServerSettings, so the default named in a refusal is the one a
  // start would have used.
  const ServerSettings d;
  return {{"BancoSql", "DriverName", d.driverName},  {"BancoSql", "DataBase", d.dataBase},
          {"BancoSql", "Server", d.server},          {"BancoSql", "User", d.user},
          {"BancoSql", "Password", d.password},      {"Mensageria", "Endereco", d.endereco},
          {"Mensageria", "Porta", std::to_string(d.porta)}, {"Mensageria", "Usuario", d.usuario},
          {"Mensageria", "Senha", d.senha}};
}

// The pointer goes into the caller's vector, which must stay alive and unchanged while it is used.
// Null means the key is not one of the connection.
const ConnectionKey* FindConnectionKey(const std::vector<ConnectionKey>& keys, std::string_view section,
                                       std::string_view key) {
  for (const ConnectionKey& k : keys)
    if (SameText(k.section, section) && SameText(k.key, key)) return &k;
  return nullptr;
}

// The known name nearest to `name` among `candidates` (each with the other
// names it goes by), or empty when none is near enough to be what was meant.
std::string Nearest(const std::string& name, const std::vector<std::pair<std::string, std::vector<const char*>>>& candidates) {
  const std::string f = Folded(name);
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const auto& [known, others] : candidates) {
    // The name and its other names all count for the known name, so "Host" under [BancoSql] leads
    // to Server.
    std::vector<std::string> spellings{Folded(known)};
    for (const char* o : others) spellings.push_back(Folded(o));
    for (const std::string& k : spellings) {
      const size_t longer = std::max(k.size(), f.size());
      // Longer names may differ more: 1 edit up to 4 letters, 2 up to 8, 3 beyond. A fixed 3 would
      // make almost any short name near to any other.
      const size_t allowed = longer <= 4 ? 1 : longer <= 8 ? 2 : 3;
      size_t d = Distance(f, k);
      // "Driver" for DriverName, "MaxHandler" for MaxHandlers.
      const size_t shorter = std::min(k.size(), f.size());
      // "connect" is 14 edits from "connecttimeoutseconds" but is its beginning, so it counts as
      // just near enough, 3. A name that is nearer by real edits still wins. Beginnings under 4
      // letters, such as "max", do not count, as they fit too many keys.
      if (d > allowed && shorter >= 4 && (k.rfind(f, 0) == 0 || f.rfind(k, 0) == 0)) d = allowed;
      // Strictly less, so the first candidate keeps a tie.
      if (d <= allowed && d < bestDistance) {
        best = known;
        bestDistance = d;
      }
    }
  }
  return best;
}

// Every section and key of the file against those the reading asked for:
// an unknown one is warned of with the known one it is nearest to, a key
// given twice too; a misspelt or doubled key of the connection (above), or
// a misspelt [BancoSql] or [Mensageria] when the right one is missing, is
// refused. Names only: values are never quoted.
void CheckNames(const IniFile& ini, const Reader& r, Notes& notes) {
  // Must be called after the last value is read: it knows a name only because the Reader asked for
  // it.
  const std::string file = "arquivo de configuração " + ini.FileName() + ": ";
  const std::vector<ConnectionKey> connection = ConnectionKeys();
  std::vector<std::string> sections;
  for (const auto& [s, k] : r.Known())
    if (std::find(sections.begin(), sections.end(), s) == sections.end()) sections.push_back(s);
  // With an empty key this gives the other names of the section itself.
  auto othersOf = [](const std::string& section, const std::string& key) {
    for (const OtherNames& o : KnownOtherNames())
      if (section == o.section && key == o.key) return o.names;
    return std::vector<const char*>{};
  };
  // Gives the section in the reading's own spelling, or empty when unknown. The code below relies
  // on that spelling when it compares with ==.
  auto knownSection = [&](const std::string& name) -> std::string {
    for (const std::string& s : sections)
      if (SameText(s, name)) return s;
    return {};
  };
  auto knownKey = [&](const std::string& section, const std::string& name) {
    for (const auto& [s, k] : r.Known())
      if (s == section && SameText(k, name)) return true;
    return false;
  };
  const std::vector<IniFile::Entry> entries = ini.Entries();
  // The first of a name in the first section of its name is the one read.
  std::map<std::pair<std::string, std::string>, size_t> firstOf;
  // emplace leaves an entry that is already there, so the map keeps the earliest line of each
  // name. Upper case makes "porta" and "Porta" one key. Lines of a repeated section are left out
  // because their values are not read.
  for (size_t j = 0; j < entries.size(); ++j)
    if (!entries[j].repeated && !entries[j].key.empty())
      firstOf.emplace(std::pair{UpperCase(entries[j].section), UpperCase(entries[j].key)}, j);
  for (size_t i = 0; i < entries.size(); ++i) {
    const IniFile::Entry& e = entries[i];
    const std::string section = knownSection(e.section);
    // An entry without a key is a section heading.
    if (e.key.empty()) {
      if (!section.empty() || e.repeated) continue;
      std::vector<std::pair<std::string, std::vector<const char*>>> candidates;
      for (const std::string& s : sections) candidates.emplace_back(s, othersOf(s, ""));
      const std::string near = Nearest(e.section, candidates);
      const bool connectionSection = near == "BancoSql" || near == "Mensageria";
      // [Mensagaria] alone is refused, since the broker's defaults would apply unseen. With a
      // right [Mensageria] also in the file, its values are the ones read, so the odd section only
      // earns a warning.
      if (connectionSection && !ini.SectionExists(near)) {
        notes.refusals.push_back("[" + e.section + "]: seção desconhecida (" + near + "?); sem [" + near +
                                 "] valeriam os padrões dela");
        continue;
      }
      notes.warnings.push_back(file + "[" + e.section + "]: seção desconhecida, ignorada" +
                               (near.empty() ? std::string() : " (" + near + "?)"));
      continue;
    }
    if (section.empty()) continue;  // told with its section
    if (knownKey(section, e.key)) {
      const auto found = firstOf.find({UpperCase(section), UpperCase(e.key)});
      // entries.size() stands for "no line of this key is read", which happens when the key
      // appears only in a repeated section.
      const size_t first = found == firstOf.end() ? entries.size() : found->second;
      // This is the line whose value is read, so there is nothing to tell.
      if (first == i) continue;
      const ConnectionKey* c = FindConnectionKey(connection, section, e.key);
      // The size test must come first: it keeps entries[first] from being used when there is no
      // such line. Secrets are compared by password, so the same one protected into two different
      // texts is no conflict.
      const bool differs = first == entries.size() ||
                           r.Compared(section, e.key, entries[first].value) != r.Compared(section, e.key, e.value);
      if (c && differs) {
        notes.refusals.push_back(
            "[" + section + "] " + c->key + ": " +
            (first == entries.size()
                 ? "só na seção repetida da linha " + std::to_string(e.line) + ", que é ignorada"
                 : "dada nas linhas " + std::to_string(entries[first].line) + " e " + std::to_string(e.line) +
                       " com valores diferentes"));
      } else if (!e.repeated) {
        // entries[first] is there in this branch: a line outside a repeated section is itself in
        // firstOf, or an earlier one of its name is.
        notes.warnings.push_back(file + "[" + section + "] " + e.key + ": repetida na linha " +
                                 std::to_string(e.line) + "; vale a da linha " + std::to_string(entries[first].line));
      }
      continue;
    }
    if (e.repeated) continue;  // told with its section
    std::vector<std::pair<std::string, std::vector<const char*>>> candidates;
    for (const auto& [s, k] : r.Known())
      if (s == section) candidates.emplace_back(k, othersOf(s, k));
    std::string near = Nearest(e.key, candidates);
    const ConnectionKey* c = near.empty() ? nullptr : FindConnectionKey(connection, section, near);
    // "Prota=1884" without a Porta line is refused, because the start would use the default port.
    // If Porta is there as well, the misspelt line changes nothing and is only warned of.
    if (c && !ini.ValueExists(section, near)) {
      notes.refusals.push_back("[" + section + "] " + FirstWord(e.key) + ": chave desconhecida (" + near + "?); sem " + near +
                               " valeria o padrão " + (c->def.empty() ? std::string("(vazio)") : Quoted(c->def)));
      continue;
    }
    if (near.empty())
      for (const auto& [s, k] : r.Known())
        if (s != section && Folded(k) == Folded(e.key)) {
          // For a key put under the wrong section: MaxHandlers in [BancoSql] is answered with
          // "[Servidor] MaxHandlers". The refusal test is already past, so this only adds a hint
          // to the warning.
          near = "[" + s + "] " + k;
          break;
        }
    notes.warnings.push_back(file + "[" + section + "] " + FirstWord(e.key) + ": chave desconhecida, ignorada" +
                             (near.empty() ? std::string() : " (" + near + "?)"));
  }
}

// Without `editing`, a password that cannot be decrypted throws; with it,
// it is left empty and noted.
ServerSettings ReadAll(const IniFile& ini, SecretStore& keys, Notes& notes, bool editing) {
  // A second, untouched set of defaults, so that no default depends on a value already read into
  // s.
  const ServerSettings def;
  ServerSettings s;
  Reader r(ini, keys, notes, editing);
  const std::string file = "arquivo de configuração " + ini.FileName() + ": ";
  for (const std::string& w : ini.Warnings()) notes.warnings.push_back(file + w);
  // For a missing file these two warnings would only repeat what LoadSettings says about it.
  if (ini.Exists())
    for (const char* section : {"BancoSql", "Mensageria"})
      if (!ini.SectionExists(section))
        notes.warnings.push_back(file + "falta a seção [" + section + "]; valem os padrões dela");
  s.driverName = r.String("BancoSql", "DriverName", def.driverName);
  // Compared without outer blanks and letter case, so " pg " is accepted; s.driverName keeps the
  // text as written.
  if (const std::string d = UpperCase(Trim(s.driverName)); d != "MSSQL" && d != "PG")
    r.Refuse("BancoSql", "DriverName", s.driverName, "não é MSSQL nem PG");
  s.dataBase = r.String("BancoSql", "DataBase", def.dataBase);
  s.server = r.String("BancoSql", "Server", def.server);
  if (const std::string why = ServerProblem(s.server); !why.empty()) r.Refuse("BancoSql", "Server", s.server, why);
  s.user = r.String("BancoSql", "User", def.user);
  s.password = r.Secret(kDatabasePassword);
  s.conexoesOciosas = r.Range("BancoSql", "ConexoesOciosas", def.conexoesOciosas, 0, 1 << 20);
  s.endereco = r.String("Mensageria", "Endereco", def.endereco);
  // Read as text and not with Range, which would put the default port in place of a bad one. The
  // read comes before the existence test so that Porta is known to CheckNames even when the file
  // lacks it.
  if (const std::string porta = r.String("Mensageria", "Porta", ""); ini.ValueExists("Mensageria", "Porta")) {
    if (const std::string why = PortaProblem(porta); !why.empty()) r.Refuse("Mensageria", "Porta", porta, why);
    else s.porta = StrToInt(porta);
  }
  s.usuario = r.String("Mensageria", "Usuario", def.usuario);
  s.senha = r.Secret(kBrokerPassword);
  // Blank items are dropped and the others trimmed: "a,, b," gives "a" and "b".
  for (const std::string& id : SplitText(',', r.String("Mensageria", "RouterIDs", "")))
    if (!Trim(id).empty()) s.routerIds.push_back(Trim(id));
  s.maxSemRota = r.Range("Mensageria", "MaxSemRota", def.maxSemRota, 1, 10'000'000);
  s.maxMensagensParciais = r.Range("Mensageria", "MaxMensagensParciais", def.maxMensagensParciais, 1, 1'000'000);
  s.maxTabelaMiB = r.Range("Mensageria", "MaxTabelaMiB", def.maxTabelaMiB, 1, 4096);
  s.maxSaidaMiB = r.Range("Mensageria", "MaxSaidaMiB", def.maxSaidaMiB, 1, 65536);
  s.maxHandlers = r.Range("Servidor", "MaxHandlers", def.maxHandlers, 1, 1 << 20);
  s.stopTimeoutSeconds = r.Range("Servidor", "StopTimeoutSeconds", def.stopTimeoutSeconds, 1, 86400);
  s.maxVerificacoesSenha = r.Range("Servidor", "MaxVerificacoesSenha", def.maxVerificacoesSenha, 1, 1024);
  s.maxEspera = r.Range("Servidor", "MaxEspera", def.maxEspera, 1, 10'000'000);
  s.maxEsperaPorRemetente = r.Range("Servidor", "MaxEsperaPorRemetente", def.maxEsperaPorRemetente, 1, 10'000'000);
  s.maxHandlersPorRemetente =
      r.Range("Servidor", "MaxHandlersPorRemetente", def.maxHandlersPorRemetente, 0, 1 << 20);
  s.anexosMaxArquivoMiB = r.Range("Anexos", "MaxArquivoMiB", def.anexosMaxArquivoMiB, 1, 4096);
  s.anexosConnectTimeoutSeconds =
      r.Range("Anexos", "ConnectTimeoutSeconds", def.anexosConnectTimeoutSeconds, 1, 3600);
  s.anexosStallTimeoutSeconds = r.Range("Anexos", "StallTimeoutSeconds", def.anexosStallTimeoutSeconds, 1, 3600);
  s.anexosFactoryLogin = r.Secret(kFactoryLogin);
  for (const std::string& nome : SplitText(',', r.String("SuporteRemoto", "Remetentes", "")))
    if (!Trim(nome).empty()) s.suporteRemetentes.push_back(Trim(nome));
  s.suporteComandos = r.Bool("SuporteRemoto", "Comandos", def.suporteComandos);
  s.suporteTempoLimiteSegundos =
      r.Range("SuporteRemoto", "TempoLimiteSegundos", def.suporteTempoLimiteSegundos, 1, 86400);
  s.suporteMaxLinhas = r.Range("SuporteRemoto", "MaxLinhas", def.suporteMaxLinhas, 1, 100'000'000);
  s.suporteMaxMiB = r.Range("SuporteRemoto", "MaxMiB", def.suporteMaxMiB, 1, 4096);
  s.suporteUsuario = Trim(r.String("SuporteRemoto", "Usuario", ""));
  s.suporteSenha = r.Secret(kSupportPassword);
  s.frameworkChaveEmbaralhamento = Trim(r.String("Framework", "ChaveEmbaralhamento", ""));
  // Only when the file sets ConexoesOciosas itself; a default above a small MaxHandlers is
  // nobody's mistake. s.conexoesOciosas keeps the number read.
  if (ini.ValueExists("BancoSql", "ConexoesOciosas") && s.conexoesOciosas > s.maxHandlers)
    notes.warnings.push_back(file + "[BancoSql] ConexoesOciosas: " + std::to_string(s.conexoesOciosas) +
                             " é mais que [Servidor] MaxHandlers (" + std::to_string(s.maxHandlers) + "); valem " +
                             std::to_string(s.maxHandlers));
  // Last on purpose: a key read after this call would be reported as unknown.
  CheckNames(ini, r, notes);
  return s;
}

std::string Refusal(const std::string& iniPath, const std::vector<std::string>& refusals) {
  std::string why;
  for (const std::string& r : refusals) why += (why.empty() ? "" : "; ") + r;
  return "arquivo de configuração inválido: " + iniPath + ": " + why;
}

// Opens the file anew, so the save is laid over what it holds now. With `before`, a key changed in
// the file since it was loaded keeps that change unless the same field was changed here too.
void Save(const std::string& iniPath, const ServerSettings& s, const ServerSettings* before,
          const std::string& keyPath) {
  IniFile ini = OpenSettings(iniPath);
  SecretStore keys(iniPath, keyPath);
  using S = ServerSettings;
  Writer w(ini, keys, s, before);
  // Each line pairs a key with the field ReadAll fills from it. A different spelling here would
  // store the value under a name the next start warns of or refuses.
  w.Put("BancoSql", "DriverName", &S::driverName);
  w.Put("BancoSql", "DataBase", &S::dataBase);
  w.Put("BancoSql", "Server", &S::server);
  w.Put("BancoSql", "User", &S::user);
  w.Secret(kDatabasePassword, &S::password);
  w.Put("BancoSql", "ConexoesOciosas", &S::conexoesOciosas);
  w.Put("Mensageria", "Endereco", &S::endereco);
  w.Put("Mensageria", "Porta", &S::porta);
  w.Put("Mensageria", "Usuario", &S::usuario);
  w.Secret(kBrokerPassword, &S::senha);
  w.Put("Mensageria", "RouterIDs", &S::routerIds);
  w.Put("Mensageria", "MaxSemRota", &S::maxSemRota);
  w.Put("Mensageria", "MaxMensagensParciais", &S::maxMensagensParciais);
  w.Put("Mensageria", "MaxTabelaMiB", &S::maxTabelaMiB);
  w.Put("Mensageria", "MaxSaidaMiB", &S::maxSaidaMiB);
  w.Put("Servidor", "MaxHandlers", &S::maxHandlers);
  w.Put("Servidor", "StopTimeoutSeconds", &S::stopTimeoutSeconds);
  w.Put("Servidor", "MaxVerificacoesSenha", &S::maxVerificacoesSenha);
  w.Put("Servidor", "MaxEspera", &S::maxEspera);
  w.Put("Servidor", "MaxEsperaPorRemetente", &S::maxEsperaPorRemetente);
  w.Put("Servidor", "MaxHandlersPorRemetente", &S::maxHandlersPorRemetente);
  w.Put("Anexos", "MaxArquivoMiB", &S::anexosMaxArquivoMiB);
  w.Put("Anexos", "ConnectTimeoutSeconds", &S::anexosConnectTimeoutSeconds);
  w.Put("Anexos", "StallTimeoutSeconds", &S::anexosStallTimeoutSeconds);
  w.Secret(kFactoryLogin, &S::anexosFactoryLogin);
  w.Put("SuporteRemoto", "Remetentes", &S::suporteRemetentes);
  w.Put("SuporteRemoto", "Comandos", &S::suporteComandos);
  w.Put("SuporteRemoto", "TempoLimiteSegundos", &S::suporteTempoLimiteSegundos);
  w.Put("SuporteRemoto", "MaxLinhas", &S::suporteMaxLinhas);
  w.Put("SuporteRemoto", "MaxMiB", &S::suporteMaxMiB);
  w.Put("SuporteRemoto", "Usuario", &S::suporteUsuario);
  w.Secret(kSupportPassword, &S::suporteSenha);
  w.Put("Framework", "ChaveEmbaralhamento", &S::frameworkChaveEmbaralhamento);
  // When no key was written the file is left alone.
  if (ini.Modified()) ini.Save();
}

}  // namespace

// An empty result means the port is good; otherwise the text completes a refusal after the quoted
// value.
std::string PortaProblem(std::string_view text) {
  const std::optional<int> v = TryStrToInt(text);
  return v && *v >= 1 && *v <= 65535 ? std::string() : "não é uma porta de 1 a 65535";
}

std::string ServerProblem(std::string_view text) {
  std::string host = Trim(text);
  if (host.empty()) return {};  // the connection test names it
  // Takes "host,port" and "host\instance". For "db1\SQL,1433" the port 1433 is checked and cut off
  // first, then the instance, which leaves "db1" to be tested.
  if (const size_t comma = host.rfind(','); comma != std::string::npos) {
    if (!PortaProblem(Trim(std::string_view(host).substr(comma + 1))).empty())
      return "não tem uma porta de 1 a 65535 depois da vírgula";
    host.resize(comma);
  }
  host = Trim(std::string_view(host).substr(0, host.find('\\')));
  // Reached by ",1433" or "\SQL", which hold a port or an instance but no host.
  if (host.empty()) return "não tem o nome do servidor";
  // "host:port", as other clients write it; an IPv6 address has more colons.
  if (const size_t colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    // "db1:1433" is answered with the right form, "db1,1433". When the part after the colon is no
    // port, as in "db1:abc", the general "servidor,porta" is shown instead.
    const std::string after = host.substr(colon + 1);
    return "tem \":\"; a porta vem depois de uma vírgula (" +
           (PortaProblem(after).empty() ? host.substr(0, colon) + "," + after : std::string("servidor,porta")) + ")";
  }
  return {};
}

ServerSettings LoadSettings(const std::string& iniPath, const std::string& keyPath,
                            std::vector<std::string>* warnings) {
  const IniFile ini = OpenSettings(iniPath);
  SecretStore keys(iniPath, keyPath);
  Notes notes;
  ServerSettings s = ReadAll(ini, keys, notes, false);
  // Thrown only after the whole file has been read, so the message lists each refusal. *warnings
  // is still untouched at this point.
  if (!notes.refusals.empty()) throw InvalidSettingsFile(Refusal(iniPath, notes.refusals));
  // The caller may pass null when it does not want the warnings.
  if (warnings) {
    if (!ini.Exists())
      notes.warnings.push_back("arquivo de configuração " + iniPath + ": não existe; valem os padrões");
    *warnings = std::move(notes.warnings);
  }
  return s;
}

SettingsRead ReadSettingsForEditing(const std::string& iniPath, const std::string& keyPath) {
  SettingsRead r;
  try {
    const IniFile ini = OpenSettings(iniPath);
    SecretStore keys(iniPath, keyPath);
    Notes notes;
    r.settings = ReadAll(ini, keys, notes, true);
    r.problems = std::move(notes.problems);
    // The refusals become one more problem, after those of the secrets; the settings read are
    // still returned so they can be corrected.
    if (!notes.refusals.empty()) r.problems.push_back(Refusal(iniPath, notes.refusals));
    r.warnings = std::move(notes.warnings);
    r.badValues = std::move(notes.badValues);
    r.lostSecrets = std::move(notes.lostSecrets);
  } catch (const std::runtime_error& e) {
    // Drops whatever was filled in before the failure, so the caller gets plain defaults and the
    // one problem, not a half-read file.
    r = {};
    r.problems = {e.what()};
  }
  return r;
}

// With no earlier settings to compare with, a field is skipped only when it is the default and its
// key is absent. An empty password is passed on for a secret key that the file holds.
void SaveSettings(const std::string& iniPath, const ServerSettings& s, const std::string& keyPath) {
  Save(iniPath, s, nullptr, keyPath);
}

void SaveSettingsChanges(const std::string& iniPath, const ServerSettings& before, const ServerSettings& after,
                         const std::string& keyPath) {
  // `before` should be what was read for editing. A secret that could not be read is empty there;
  // left empty in `after`, it counts as unchanged and its text stays in the file.
  Save(iniPath, after, &before, keyPath);
}

// True as soon as one secret has a value that is not protected. It needs no SecretStore, so it can
// be asked without a key path.
bool SettingsNeedProtection(const std::string& iniPath) {
  const IniFile ini = OpenSettings(iniPath);
  for (const SecretKey& s : kSecrets) {
    const std::string value = ini.ReadString(s.section, s.key, "");
    if (!value.empty() && !IsProtectedValue(value)) return true;
  }
  return false;
}

bool ProtectSettingsFile(const std::string& iniPath, const std::string& keyPath) {
  IniFile ini = OpenSettings(iniPath);
  SecretStore keys(iniPath, keyPath);
  for (const SecretKey& s : kSecrets) {
    Wiped value{ini.ReadString(s.section, s.key, "")};
    // Empty and already protected values are passed over, so a second run finds nothing to do and
    // returns false.
    if (!value.text.empty() && !IsProtectedValue(value.text))
      ini.WriteString(s.section, s.key, keys.Protect(s.section, s.key, value.text));
  }
  // False means the file was not written; true means at least one secret was protected and saved.
  if (!ini.Modified()) return false;
  ini.Save();
  return true;
}

}  // namespace vyn
