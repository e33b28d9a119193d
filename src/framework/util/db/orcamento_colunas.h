#pragma once
// The money columns of quotation search results, hidden from users whose
// role is quotation technician. The search windows name a view's columns
// either table + "__" + field (nomeComTabela) or "TBGridPesq" + field; the
// choice is made from those names and the data dictionary, and the grid
// takes the chosen columns off.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::data {
class TJUVConnection;
}

namespace vyn::util {

// The object that owns a connection (the company data module) as the
// framework reaches its methods: by name, each registered by the host.
class DonoConexao {
 public:
  using Metodo = std::function<bool()>;
  void Registra(std::string nome, Metodo metodo);
  // nullptr when there is no method of that name (letter case ignored).
  const Metodo* Procura(std::string_view nome) const;

 private:
  std::map<std::string, Metodo> metodos_;  // by upper-case name
};

// The owner of a connection; null: none (the server assigns none).
void SetDonoConexao(const data::TJUVConnection& conexao, std::shared_ptr<DonoConexao> dono);
std::shared_ptr<DonoConexao> DonoDaConexao(const data::TJUVConnection& conexao);

// The positions of the view's columns to take off, last to first: per table
// TORCAMENTO, TORCAMENTO_ITENS, TORCAMENTO_ITENS_COMISSAO, the columns whose
// field (the name without the prefix) the dictionary types "ftCurrency" or
// that are PERCENTUAL_COMISSAO or MARGEM_LUCRO. A name that is no
// dictionary field of the table stays.
std::vector<size_t> ColunasValorOrcamento(const std::vector<std::string>& colunas, bool nomeComTabela);

// Takes those columns off the list when the owner's method
// "VerificaSeOrcamentistaTecnico" answers true; an owner without it leaves
// every column. Without an owner: std::runtime_error "Owner do connection
// não atribuído!". Errors of the method reach the caller.
void RemoveColunasValorOrcamento(std::vector<std::string>& colunas, data::TJUVConnection& conexao,
                                 bool nomeComTabela);

}  // namespace vyn::util
