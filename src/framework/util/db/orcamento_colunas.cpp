// Which money columns of a quotation search view are taken off.
#include "framework/util/db/orcamento_colunas.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/facade/juv_connection.h"

namespace vyn::util {
namespace {

// Guards the map below. SetDonoConexao and DonoDaConexao hold it for the whole of their access,
// and Donos() takes no lock itself, so a new caller has to lock first.
std::mutex donosMutex;
// Keyed by the connection's address: an entry stays until SetDonoConexao is called with null for
// that connection.
std::map<const data::TJUVConnection*, std::shared_ptr<DonoConexao>>& Donos() {
  static std::map<const data::TJUVConnection*, std::shared_ptr<DonoConexao>> donos;
  return donos;
}

// Every occurrence of `prefixo` taken out, letter case as it stands.
std::string SemPrefixo(std::string nome, const std::string& prefixo) {
  // The test for an empty prefix comes first because find("") succeeds at 0 and erasing nothing
  // would loop forever.
  for (size_t p; !prefixo.empty() && (p = nome.find(prefixo)) != std::string::npos;) nome.erase(p, prefixo.size());
  return nome;
}

bool Sai(const data::Dicionario& dic, int tabela, const std::string& campo) {
  const int c = dic.PosCampo(tabela, campo);
  if (c < 0) return false;
  const data::TSatrib& a = dic.Tabelas()[tabela].Campos[c];
  return SameText(a.Tipo, "ftCurrency") || SameText(campo, "PERCENTUAL_COMISSAO") || SameText(campo, "MARGEM_LUCRO");
}

}  // namespace

void DonoConexao::Registra(std::string nome, Metodo metodo) { metodos_[UpperCase(nome)] = std::move(metodo); }

const DonoConexao::Metodo* DonoConexao::Procura(std::string_view nome) const {
  // A registered but empty function counts as missing, so a pointer returned here can be called
  // without another test.
  const auto i = metodos_.find(UpperCase(nome));
  return i == metodos_.end() || !i->second ? nullptr : &i->second;
}

void SetDonoConexao(const data::TJUVConnection& conexao, std::shared_ptr<DonoConexao> dono) {
  std::lock_guard lock(donosMutex);
  if (dono)
    Donos()[&conexao] = std::move(dono);
  else
    Donos().erase(&conexao);
}

std::shared_ptr<DonoConexao> DonoDaConexao(const data::TJUVConnection& conexao) {
  std::lock_guard lock(donosMutex);
  // The shared_ptr is copied out under the lock, so the owner stays alive for the caller even if
  // it is replaced meanwhile.
  const auto i = Donos().find(&conexao);
  return i == Donos().end() ? nullptr : i->second;
}

std::vector<size_t> ColunasValorOrcamento(const std::vector<std::string>& colunas, bool nomeComTabela) {
  const auto dic = data::XTabelasSistema();
  std::vector<bool> sai(colunas.size(), false);
  std::vector<size_t> posicoes;
  for (const char* tabela : {"TORCAMENTO", "TORCAMENTO_ITENS", "TORCAMENTO_ITENS_COMISSAO"}) {
    const int t = dic->PosTabela(tabela);
    if (t < 0) continue;
    const std::string prefixo = nomeComTabela ? std::string(tabela) + "__" : "TBGridPesq";
    // i is unsigned: the test compares and then decrements, so the loop visits size-1 down to 0
    // and does not run for an empty list.
    for (size_t i = colunas.size(); i-- > 0;) {
      // With "TBGridPesq" the same name is tried against all three tables. `sai` keeps a position
      // from being listed twice, which would make the caller erase a second, unrelated column.
      if (sai[i] || !Sai(*dic, t, SemPrefixo(colunas[i], prefixo))) continue;
      sai[i] = true;
      posicoes.push_back(i);
    }
  }
  // Sorting ascending through reverse iterators leaves the vector descending: {5, 2, 7} becomes
  // {7, 5, 2}.
  std::sort(posicoes.rbegin(), posicoes.rend());
  return posicoes;
}

void RemoveColunasValorOrcamento(std::vector<std::string>& colunas, data::TJUVConnection& conexao,
                                 bool nomeComTabela) {
  const auto dono = DonoDaConexao(conexao);
  if (!dono) throw std::runtime_error("Owner do connection não atribuído!");
  // Points into the owner's map; the local `dono` keeps that map alive during the call.
  const DonoConexao::Metodo* metodo = dono->Procura("VerificaSeOrcamentistaTecnico");
  if (!metodo || !(*metodo)()) return;
  // Works only from last to first: erasing 7 leaves positions 5 and 2 where they were.
  for (size_t i : ColunasValorOrcamento(colunas, nomeComTabela)) colunas.erase(colunas.begin() + i);
}

}  // namespace vyn::util
