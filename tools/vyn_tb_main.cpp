// vyn-tb [options] ALIAS TABLE: opens a dictionary table of the framework
// ini's alias through the dataset wrapper, prints the statement it built
// and the rows (tab-separated), and with --set ... --post changes the
// positioned record (or a new one) and sends it. For trying the wrapper by
// hand against a plant database.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/data/juv_connection.h"
#include "framework/data/tb.h"

namespace {

using vyn::data::TJUVConnection;
using vyn::data::TTB;

struct Options {
  std::string pasta;  // where VYN.ini is looked for first
  std::string alias, tabela;
  std::string campos, filtro, indice, posicao;
  std::vector<std::pair<std::string, std::string>> valores;
  bool post = false;
};

void Uso() {
  std::cerr << "usage: vyn-tb [--ini FOLDER] [--fields F,G] [--filter SQL] [--index F;G] [--position V1;V2]\n"
               "              [--set FIELD=VALUE ... --post] ALIAS TABLE\n"
               "  --ini       folder of VYN.ini (default: beside the program, then /etc/vyn)\n"
               "  --fields    the SELECT list (default every field)\n"
               "  --filter    an SQL condition written by you, not taken from anyone else\n"
               "  --index     order and key fields, ';'-separated, each optionally ASC or DESC\n"
               "  --position  the record whose index fields hold these values\n"
               "  --set       a value for the positioned record (a new one without --position)\n"
               "  --post      posts and sends the change, printing each failed record\n";
}

bool Le(int argc, char** argv, Options& o) {
  std::vector<std::string> livres;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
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
    else if (a == "--set") {
      const std::string nv = valor();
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

std::vector<std::string> Separa(const std::string& texto) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (true) {
    const size_t fim = texto.find(';', inicio);
    partes.push_back(texto.substr(inicio, fim - inicio));
    if (fim == std::string::npos) return partes;
    inicio = fim + 1;
  }
}

void ImprimeLinha(TTB& tb) {
  for (size_t i = 0; i < tb.FieldCount(); ++i)
    std::cout << (i ? "\t" : "") << (tb.FieldAt(i).IsNull() ? "NULL" : tb.FieldAt(i).AsString());
  std::cout << "\n";
}

void Imprime(TTB& tb) {
  std::cout << tb.InternalQuery().CommandText() << "\n";
  for (size_t i = 0; i < tb.FieldCount(); ++i) std::cout << (i ? "\t" : "") << tb.FieldAt(i).Name();
  std::cout << "\n";
  for (tb.First(); !tb.Eof(); tb.Next()) ImprimeLinha(tb);
}

int Altera(TTB& tb, const Options& o) {
  if (o.posicao.empty()) {
    tb.Insert();
  } else {
    std::vector<vyn::Value> chave;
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
    tb.Cancel();
    return 0;
  }
  tb.Post();
  tb.OnReconcileError = [](vyn::DataSet&, const vyn::data::ReconcileError& e) {
    std::cerr << "vyn-tb: not sent: " << e.message << " (" << e.sqlState << ")\n";
    return vyn::data::ReconcileAction::raSkip;
  };
  return tb.ApplyUpdates() == 0 ? 0 : 1;
}

int Executa(const Options& o) {
  if (!o.pasta.empty()) vyn::data::SetLocaisFramework({o.pasta, "/etc/vyn"});
  TJUVConnection conexao("vyn-tb");
  conexao.SetAlias(o.alias);
  conexao.Open();
  if (!conexao.Connected()) {
    std::cerr << "vyn-tb: could not connect through alias " << o.alias << "\n";
    return 1;
  }
  TTB tb("tbVynTb");
  tb.SetConnection(&conexao);
  tb.SetTableName(o.tabela);
  tb._TabelaVaziaPrimeiraExecucao = false;
  if (!o.campos.empty()) tb.Set_CamposSlq(o.campos);
  if (!o.indice.empty()) tb.SetIndexFieldNamesTB(o.indice);
  if (!o.filtro.empty()) {
    tb.SetSqlFilter(o.filtro);
    tb.SetSqlFiltered(true);
  }
  if (!o.posicao.empty() && o.indice.empty()) {
    std::cerr << "vyn-tb: --position needs --index\n";
    return 2;
  }
  tb.Loaded();
  tb.Open();
  const int rc = o.valores.empty() ? 0 : Altera(tb, o);
  Imprime(tb);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    if (!Le(argc, argv, o)) {
      Uso();
      return 2;
    }
    return Executa(o);
  } catch (const std::exception& e) {
    std::cerr << "vyn-tb: " << e.what() << "\n";
    return 1;
  }
}
