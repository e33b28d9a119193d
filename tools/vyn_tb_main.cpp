// vyn-tb [options] ALIAS TABLE: opens a dictionary table of the framework
// ini's alias through the dataset wrapper, prints the statement it built
// and the rows (tab-separated), and with --set ... --post changes the
// positioned record (or a new one) and sends it. For trying the wrapper by
// hand against a plant database.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/data/tb/tb_ddl.h"
#include "ini_pasta.h"

namespace {

using vyn::data::TJUVConnection;
using vyn::data::TTB;

// Everything the command line asks for, filled by Le and read-only afterwards. An empty string or
// a false flag means the option was not given, so an option given an empty value counts as absent.
struct Options {
  std::string pasta;  // where VYN.ini is looked for first
  std::string alias, tabela;
  std::string campos, filtro, indice, posicao;
  // FIELD=VALUE pairs in command-line order. Altera applies them in that order, so the last one
  // wins when a field is repeated.
  std::vector<std::pair<std::string, std::string>> valores;
  // Without this, the --set values are only previewed: Altera prints the changed record and
  // cancels it.
  bool post = false;
  // Aggregates and set statements (one per run), with --where.
  std::string soma, maximo, minimo, atualiza, apaga, onde;
  bool conta = false, sorteia = false;
  // Dictionary DDL: create-table, update-table, primary-key, indexes, references.
  std::string ddl;
  // The positioned record deleted, or given a history entry.
  bool apagaRegistro = false;
  std::string historico;
  // Navigation by key: position, next, prev, last; --key the primary-key values.
  std::string vai, chave, localiza;
};

void Uso() {
  std::cerr << "usage: vyn-tb [--ini FOLDER] [--fields F,G] [--filter SQL] [--index F;G] [--position V1;V2]\n"
               "              [--set FIELD=VALUE ... --post] ALIAS TABLE\n"
               "  --ini       folder of VYN.ini, and no other (default: beside the program, its parent,\n"
               "              then /etc/vyn; the one used is said)\n"
               "  --fields    the SELECT list (default every field)\n"
               "  --filter    an SQL condition written by you, not taken from anyone else\n"
               "  --index     order and key fields, ';'-separated, each optionally ASC or DESC\n"
               "  --position  the record whose index fields hold these values\n"
               "  --set       a value for the positioned record (a new one without --position)\n"
               "  --post      posts and sends the change, printing each failed record\n"
               "  --sum E | --max E | --min E | --count   prints the aggregate of the rows shown\n"
               "  --update-where SET   runs \"update TABLE set SET\" over the rows shown\n"
               "  --delete-where SQL   deletes the rows shown that also meet SQL\n"
               "  --where SQL          the extra condition of the aggregates and --update-where\n"
               "  --draw               draws the next record number for the positioned record\n"
               "  --ddl ACTION         create-table | update-table | primary-key | indexes: makes the table\n"
               "                       match the dictionary; references: the tables that still reference\n"
               "                       the positioned record\n"
               "  --delete             deletes the positioned record (with its operation log), no question\n"
               "  --history A|F|OLD|NEW|OBS   writes a change-history entry for the positioned record\n"
               "  --go ACTION          position | next | prev | last: reopens the table on one record by key\n"
               "                       (next and prev from --key, or from an empty table)\n"
               "  --key V1;V2          the primary-key values of --go\n"
               "  --locate F;G=V1;V2   the first loaded record with these values (-1 or empty: any)\n";
}

// Returns false when the usage text should be shown (--help, or not exactly two free arguments)
// and throws std::invalid_argument for a bad option. Repeating an option keeps its last value,
// except --set, which accumulates.
bool Le(int argc, char** argv, Options& o) {
  std::vector<std::string> livres;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and advances the loop's own index, so the value is not parsed again
    // as an option. A value may therefore start with '-', as in --locate or --filter texts.
    const auto valor = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--ini") o.pasta = valor();
    else if (a == "--fields") o.campos = valor();
    else if (a == "--filter") o.filtro = valor();
    else if (a == "--index") o.indice = valor();
    else if (a == "--position") o.posicao = valor();
    else if (a == "--post") o.post = true;
    else if (a == "--sum") o.soma = valor();
    else if (a == "--max") o.maximo = valor();
    else if (a == "--min") o.minimo = valor();
    else if (a == "--count") o.conta = true;
    else if (a == "--update-where") o.atualiza = valor();
    else if (a == "--delete-where") o.apaga = valor();
    else if (a == "--where") o.onde = valor();
    else if (a == "--draw") o.sorteia = true;
    else if (a == "--ddl") o.ddl = valor();
    else if (a == "--delete") o.apagaRegistro = true;
    else if (a == "--history") o.historico = valor();
    else if (a == "--go") o.vai = valor();
    else if (a == "--key") o.chave = valor();
    else if (a == "--locate") o.localiza = valor();
    else if (a == "--set") {
      const std::string nv = valor();
      // Splits at the first '=' only, so NOTE=a=b sets NOTE to "a=b", and NOTE= sets it to an
      // empty text.
      const auto eq = nv.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("--set takes FIELD=VALUE");
      o.valores.emplace_back(nv.substr(0, eq), nv.substr(eq + 1));
    } else if (a == "--help" || a == "-h") return false;
    else if (!a.empty() && a[0] == '-') throw std::invalid_argument("unknown option " + a);
    else livres.push_back(a);
  }
  if (livres.size() != 2) return false;
  o.alias = livres[0];
  o.tabela = livres[1];
  return true;
}

// Splits at each ';' and keeps empty parts, since a part's place decides which field it belongs
// to: "10;;A" gives "10", "" and "A". An empty text gives one empty part, never an empty list.
std::vector<std::string> Separa(const std::string& texto) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (true) {
    const size_t fim = texto.find(';', inicio);
    // On the last part fim is npos, and the huge length that results is cut by substr to the end
    // of the text.
    partes.push_back(texto.substr(inicio, fim - inicio));
    if (fim == std::string::npos) return partes;
    inicio = fim + 1;
  }
}

// Prints the current record without moving the cursor. Null fields come out as NULL, which tells
// them from empty texts.
void ImprimeLinha(TTB& tb) {
  for (size_t i = 0; i < tb.FieldCount(); ++i)
    std::cout << (i ? "\t" : "") << (tb.FieldAt(i).IsNull() ? "NULL" : tb.FieldAt(i).AsString());
  std::cout << "\n";
}

// Walks the whole table and leaves the cursor at the end, so anything that needs the positioned
// record must run before it.
void Imprime(TTB& tb) {
  std::cout << tb.InternalQuery().CommandText() << "\n";
  for (size_t i = 0; i < tb.FieldCount(); ++i) std::cout << (i ? "\t" : "") << tb.FieldAt(i).Name();
  std::cout << "\n";
  for (tb.First(); !tb.Eof(); tb.Next()) ImprimeLinha(tb);
}

// Applies the --set values to a new record, or to the one at --position, and returns the exit
// code. It finds the record itself because the shared positioning in Executa does not cover --set.
int Altera(TTB& tb, const Options& o) {
  if (o.posicao.empty()) {
    tb.Insert();
  } else {
    std::vector<vyn::Value> chave;
    // Each value goes in as text and pairs by place with the index fields: --index F;G with
    // --position 10;A looks for F "10" and G "A".
    for (const std::string& v : Separa(o.posicao)) chave.emplace_back(v);
    if (!tb.Locate(tb.IndexFieldNamesTB(), chave)) {
      std::cerr << "vyn-tb: no record at " << o.posicao << "\n";
      return 1;
    }
    tb.Edit();
  }
  for (const auto& [campo, valor] : o.valores) tb.FieldByName(campo).SetValue(vyn::Value(valor));
  if (!o.post) {
    ImprimeLinha(tb);  // as it would be sent; nothing is kept
    // Drops the pending edit, so the listing Executa prints next does not start with a record
    // still being edited.
    tb.Cancel();
    return 0;
  }
  // Has to be assigned before Grava, which is when rejected records are reported. Each one is
  // printed and skipped; the exit code comes from Grava's result.
  tb.OnReconcileError = [](vyn::DataSet&, const vyn::data::ReconcileError& e) {
    std::cerr << "vyn-tb: not sent: " << e.message << " (" << e.sqlState << ")\n";
    return vyn::data::ReconcileAction::raSkip;
  };
  return tb.Grava() ? 0 : 1;  // posting sends the change
}

// --delete and --history on the positioned record; -1 when neither was asked.
int Registro(TTB& tb, const Options& o) {
  if (!o.apagaRegistro && o.historico.empty()) return -1;
  // Executa moves to a record only when --position is given. Without this check the delete or the
  // history entry would fall on whichever record is current after the open.
  if (o.posicao.empty()) throw std::invalid_argument("--delete and --history need --position");
  // Deletion comes first: when --history is given too, no history entry is written.
  if (o.apagaRegistro) return tb.Apaga("", vyn::data::TTipoMensagem::tmsgConfirmacao, true) ? 0 : 1;
  // Starts with one empty part so that the first characters have somewhere to go; each '|' then
  // opens another.
  std::vector<std::string> h(1);
  for (const char c : o.historico) {
    if (c == '|') h.emplace_back();
    else h.back() += c;
  }
  // Makes the five indexes below valid whatever was typed: "A|F" becomes "A", "F" and three empty
  // texts, and parts after the fifth are dropped.
  h.resize(5);
  tb.RegistraHistoricoAlteracao(h[0], h[1], h[2], h[3], h[4]);
  return 0;
}

// -1 when no aggregate, set statement or draw was asked for.
int Conjunto(TTB& tb, const Options& o) {
  // The chain runs a single action, the first one asked for in this order: with both --sum and
  // --count, only the sum is printed.
  if (!o.soma.empty()) std::cout << tb.Soma(o.soma, o.onde).AsString() << "\n";
  else if (!o.maximo.empty()) std::cout << tb.Maximo(o.maximo, o.onde).AsString() << "\n";
  else if (!o.minimo.empty()) std::cout << tb.Minimo(o.minimo, o.onde).AsString() << "\n";
  else if (o.conta) std::cout << tb.Contar(o.onde) << "\n";
  else if (!o.atualiza.empty()) tb.Update(o.atualiza, o.onde);
  else if (!o.apaga.empty()) tb.DeleteTB(o.apaga);
  else if (o.sorteia) std::cout << tb.Incremento() << "\n";
  else return -1;
  // Reached by whichever action ran. A failure in one of them shows up here only as an exception,
  // which main turns into exit code 1.
  return 0;
}

// A whole number compares with number fields; anything else as text.
vyn::Value Criterio(const std::string& v) {
  // Counts the characters stoll consumed. "42" uses both and becomes a number, while "42A" uses
  // two of three and stays text.
  size_t usados = 0;
  try {
    const long long n = std::stoll(v, &usados);
    // Text with no leading number, or a number too large for long long, makes stoll throw; the
    // empty handler lets it fall through to the text value.
    if (usados == v.size()) return vyn::Value(static_cast<int64_t>(n));
  } catch (const std::exception&) {
  }
  return vyn::Value(v);
}

// --go and --locate; -1 when neither was asked.
int Navega(TTB& tb, const Options& o) {
  // Runs before Executa opens the table, so each branch opens or positions it on its own. When
  // both options are given, --locate is used and --go is ignored.
  if (o.vai.empty() && o.localiza.empty()) return -1;
  if (!o.localiza.empty()) {
    const size_t igual = o.localiza.find('=');
    if (igual == std::string::npos) throw std::invalid_argument("--locate needs FIELDS=VALUES");
    std::vector<vyn::Value> valores;
    // The text after the first '=' holds the values, in the order of the fields before it. For
    // F;G=10;-1 the fields are "F;G" and the values are the number 10 and a default Value, which
    // stands for any.
    for (const std::string& v : Separa(o.localiza.substr(igual + 1)))
      valores.push_back(v == "-1" || v.empty() ? vyn::Value() : Criterio(v));
    tb.Open();
    if (!tb.LocateTB(o.localiza.substr(0, igual), valores)) {
      std::cerr << "vyn-tb: no record with " << o.localiza << "\n";
      return 1;
    }
    ImprimeLinha(tb);
    return 0;
  }
  if (o.vai == "last") {
    tb.Open();
    tb.Ultimo();
  } else if (o.vai == "position" || o.vai == "next" || o.vai == "prev") {
    // Sets the starting point that next and prev step from: the record of --key, or an empty table
    // when no key is given.
    if (!o.chave.empty()) tb.Posiciona(o.chave);
    else tb.TabelaVazia();
    if (o.vai == "next") tb.TB_Proximo();
    if (o.vai == "prev") tb.TB_Anterior();
  } else {
    throw std::invalid_argument("unknown --go action " + o.vai);
  }
  Imprime(tb);
  return 0;
}

// The dictionary DDL of --ddl; the exit code.
int Ddl(TTB& tb, TJUVConnection& conexao, const Options& o) {
  vyn::data::TTBDDL ddl(tb);
  // Holds the error text; empty at the end means exit code 0. The create-table and update-table
  // actions never fill it, so they fail only by throwing.
  std::string texto;
  if (o.ddl == "create-table") ddl.CriaTabela(conexao, o.tabela);
  else if (o.ddl == "update-table") ddl.AtualizaTabela(conexao, o.tabela);
  else if (o.ddl == "primary-key") texto = ddl.CriaIndicePrimario(conexao, o.tabela, texto) ? "" : texto;
  else if (o.ddl == "indexes") texto = ddl.CriaIndiceSecundarios(conexao, o.tabela);
  else if (o.ddl == "references") {
    // Here the text is the answer and not an error, so it goes to standard output and the exit
    // code is 0 whether or not references were found.
    if (ddl.TemRestricaoIntegridade(texto, false)) std::cout << texto << "\n";
    return 0;
  } else throw std::invalid_argument("unknown --ddl action " + o.ddl);
  if (texto.empty()) return 0;
  std::cerr << "vyn-tb: " << texto << "\n";
  return 1;
}

// Where the connection looked for VYN.ini, in its order (names in any
// letter case), one line each.
void LocaisDoIni() {
  const std::filesystem::path programa = vyn::data::PastaPrograma();
  const std::filesystem::path sistema = vyn::data::GetLocaisFramework().pastaSistema;
  std::cerr << "vyn-tb: VYN.ini was looked for, in this order, at:\n";
  // For a program in /opt/app/bin the first two lines are /opt/app/bin/VYN.ini and
  // /opt/app/VYN.ini, followed by the system folder and its JUV subfolder.
  for (const auto& p : {programa, programa.parent_path(), sistema, sistema / "JUV"})
    std::cerr << "  " << (p / "VYN.ini").string() << "\n";
}

// Runs one request from connection to output. Each helper that returns -1 was not asked for and
// passes control on; zero or more is the final exit code.
int Executa(const Options& o) {
  vyn::tools::EscolheIni("vyn-tb", o.pasta);
  TJUVConnection conexao("vyn-tb");
  // Section names match in any letter case, as the framework reads them.
  const std::vector<std::string> aliases = conexao.ListaAlias(true);
  // Checked before connecting, so that a mistyped alias is answered with the list of valid ones.
  // An empty list also ends here, shown as "none".
  if (std::none_of(aliases.begin(), aliases.end(), [&](const std::string& a) { return vyn::SameText(a, o.alias); })) {
    std::string lista;
    for (const std::string& a : aliases) lista += (lista.empty() ? "" : ", ") + a;
    std::cerr << "vyn-tb: " << conexao.GetCaminhoDoIni() << " has no alias " << o.alias << " (its aliases: "
              << (lista.empty() ? "none" : lista) << ")\n";
    return 2;
  }
  conexao.SetAlias(o.alias);
  conexao.Open();
  // Open can come back without a connection and without throwing, so its result is checked
  // separately.
  if (!conexao.Connected()) {
    std::cerr << "vyn-tb: could not connect through alias " << o.alias << "\n";
    return 1;
  }
  TTB tb("tbVynTb");
  tb.SetConnection(&conexao);
  tb.SetTableName(o.tabela);
  // Without its dictionary row the wrapper knows no key to send a change by.
  if ((o.post || !o.valores.empty()) && TJUVConnection::PosTabela(tb.TabelaSemDB()) < 0) {
    std::cerr << "vyn-tb: the data dictionary of alias " << o.alias << " has no table " << tb.TabelaSemDB()
              << " (SARQUIVO and SATRIB): nothing is sent\n";
    return 1;
  }
  tb._TabelaVaziaPrimeiraExecucao = false;
  if (!o.campos.empty()) tb.Set_CamposSlq(o.campos);
  if (!o.indice.empty()) tb.SetIndexFieldNamesTB(o.indice);
  if (!o.filtro.empty()) {
    tb.SetSqlFilter(o.filtro);
    tb.SetSqlFiltered(true);
  }
  // The position values are matched against the index fields, so those have to be named for the
  // values to have a known order.
  if (!o.posicao.empty() && o.indice.empty()) {
    std::cerr << "vyn-tb: --position needs --index\n";
    return 2;
  }
  // Runs before Loaded and Open because the table may not exist yet, as with create-table.
  if (!o.ddl.empty() && o.ddl != "references") return Ddl(tb, conexao, o);
  if (o.ddl == "references" && o.posicao.empty()) {
    std::cerr << "vyn-tb: --ddl references needs --position\n";
    return 2;
  }
  tb.Loaded();
  if (const int feito = Navega(tb, o); feito >= 0) return feito;
  tb.Open();
  // Positions once for the actions that work on the current record: --draw, --ddl references,
  // --delete and --history. A missing record stops the run before any of them acts.
  if ((o.sorteia || !o.ddl.empty() || o.apagaRegistro || !o.historico.empty()) && !o.posicao.empty()) {
    std::vector<vyn::Value> chave;
    for (const std::string& v : Separa(o.posicao)) chave.emplace_back(v);
    if (!tb.Locate(tb.IndexFieldNamesTB(), chave)) {
      std::cerr << "vyn-tb: no record at " << o.posicao << "\n";
      return 1;
    }
  }
  // Only references can get here; the other actions returned before the open.
  if (!o.ddl.empty()) return Ddl(tb, conexao, o);
  if (const int feito = Conjunto(tb, o); feito >= 0) return feito;
  if (const int feito = Registro(tb, o); feito >= 0) return feito;
  // Without --set nothing is changed, even if --post was given. The table is printed after a
  // failed change too, and the failure is kept in the exit code.
  const int rc = o.valores.empty() ? 0 : Altera(tb, o);
  Imprime(tb);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Parsing has its own try block so that its errors exit with 2, apart from the 1 of a failed
  // run.
  try {
    if (!Le(argc, argv, o)) {
      Uso();
      return 2;
    }
  } catch (const std::exception& e) {
    // A wrong command line, as the other tools tell it.
    std::cerr << "vyn-tb: " << e.what() << "\n";
    return 2;
  }
  try {
    return Executa(o);
  } catch (const vyn::tools::SemIniNaPasta& e) {
    std::cerr << "vyn-tb: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    // The library's text runs the path into its words.
    constexpr std::string_view kSemIni = "Nao encontrou o arquivo";
    const std::string_view texto = e.what();
    // Puts back the missing space and the accent: "Nao encontrou o arquivo/x/VYN.ini" is printed
    // as "Não encontrou o arquivo /x/VYN.ini". Recognition rests on this exact unaccented prefix;
    // any other wording is printed unchanged, without the list of places.
    if (texto.starts_with(kSemIni)) {
      std::cerr << "vyn-tb: Não encontrou o arquivo " << texto.substr(kSemIni.size()) << "\n";
      LocaisDoIni();
    } else {
      std::cerr << "vyn-tb: " << texto << "\n";
    }
    return 1;
  }
}
