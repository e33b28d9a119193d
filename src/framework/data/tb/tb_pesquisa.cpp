// The dataset wrapper's search entry points. The windows themselves belong
// to the desktop framework (TTB::TJanelaPesquisa); without one nothing is
// chosen and the table goes back to the record it showed. The chosen (or
// kept) key values reach the table as a bound condition.
#include <memory>

#include "core/datetime.h"
#include "core/regional.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {

namespace {

// One window slot shared by the tables of the whole process, created empty on first use. The
// reference lets SetJanelaPesquisa replace what it holds.
std::shared_ptr<TTB::TJanelaPesquisa>& Janela() {
  static std::shared_ptr<TTB::TJanelaPesquisa> janela;
  return janela;
}

// The test is case-sensitive and relies on the upper-case names Pesquisa puts in the key: "DTMOV"
// is a date, "dtmov" is not.
bool CampoData(const std::string& campo) { return campo == "DATA" || campo.rfind("DT", 0) == 0; }

// A chosen date as it came; a kept one as text in the locale's format.
Value DataDaChave(const Value& v, bool escolhido) {
  if (std::holds_alternative<Value::DateTimeValue>(v.Raw())) return v;
  const std::string texto = Trim(v.AsString());
  // A kept key with no text still needs a date to compare with, so it becomes 1 January 1989. Text
  // that does not parse as a date is bound as text on the last line, and a null stays null.
  if (texto.empty() && !escolhido) return Value::FromDateTime(EncodeDate(1989, 1, 1));
  if (const auto d = TryStrToDate(texto)) return Value::FromDateTime(*d);
  return v.IsNull() ? Value() : Value(texto);
}

// The table's own search component: positioned on the key values it gives.
bool PesquisaComponente(TTB& tb, TPesquisaGeral& pesquisa, const std::string& nome) {
  pesquisa.SetNomePesquisa(nome);
  const std::string chave = pesquisa.Execute();
  // A blank key means nothing was chosen; the table has not been touched yet.
  if (Trim(chave).empty()) return false;
  // The flag is lowered only while Posiciona runs and put back on both ways out, so an exception
  // does not leave it changed.
  const bool vazia = tb._TabelaVaziaPrimeiraExecucao;
  tb._TabelaVaziaPrimeiraExecucao = false;
  try {
    tb.Posiciona(chave);
  } catch (...) {
    tb._TabelaVaziaPrimeiraExecucao = vazia;
    throw;
  }
  tb._TabelaVaziaPrimeiraExecucao = vazia;
  return true;
}

}  // namespace

// Passing null takes the window away. The searches work on their own copy of the pointer, so
// replacing it while a window is open does not destroy that window.
void TTB::SetJanelaPesquisa(std::shared_ptr<TJanelaPesquisa> janela) { Janela() = std::move(janela); }

// The argument counts only without a master. Otherwise the company is read from the master's
// record, from "codigo" when the master is TEMPRESA itself and from "cod_empresa" elsewhere. A
// closed master, a missing field or a failed read gives 0.
int TTB::EmpresaPesquisa(int cod_empresa) const {
  if (master_ == nullptr) return cod_empresa;
  const bool empresa = UpperCase(master_->TableName()) == "TEMPRESA" || UpperCase(master_->TableName()) == "TEMPRESA.DB";
  const Field* f = master_->FindField(empresa ? "codigo" : "cod_empresa");
  try {
    return f != nullptr && master_->Active() ? static_cast<int>(f->AsInteger()) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Joins one comparison per key field with "and", taking values by position; a missing value counts
// as null. The parameter is numbered by position too, so a key of only DTMOV gives "DTMOV =
// :XPESQ0".
void TTB::CondicaoPesquisa(const std::vector<std::string>& chave, const std::vector<Value>& valores,
                           bool escolhido) {
  std::string condicao;
  Params params;
  for (size_t i = 0; i < chave.size(); ++i) {
    const Value v = i < valores.size() ? valores[i] : Value();
    const std::string param = "XPESQ" + std::to_string(i);
    condicao += condicao.empty() ? "" : " and ";
    if (CampoData(chave[i])) {
      condicao += chave[i] + " = :" + param;
      params.Set(param, DataDaChave(v, escolhido));
    } else {
      const std::string texto = v.AsString();
      // Empty text compares as "0" when the key was kept, but stays empty when the user chose it.
      condicao += ComparacaoDaChave(chave[i], param, texto.empty() && !escolhido ? "0" : texto, params);
    }
  }
  if (condicao.empty()) return TabelaVazia();
  // The key condition takes the bound slot and replaces an earlier search's:
  // the key names one record whatever else held.
  _Filtro2 = condicao, _Filtro2Params = params;
  // The plain filter goes because it could hide the record the key names. The filtered flag must
  // still be on, since the SQL builder skips the second filter without it.
  filter_.clear(), filtered_ = true;
  Close();
  // As a Filter would: a table never opened before is not opened empty.
  const bool vazia = _TabelaVaziaPrimeiraExecucao;
  _TabelaVaziaPrimeiraExecucao = false;
  try {
    Open();
  } catch (...) {
    _TabelaVaziaPrimeiraExecucao = vazia;
    throw;
  }
  _TabelaVaziaPrimeiraExecucao = vazia;
}

// Hands over to the search component when there is one. Otherwise it notes the current key values,
// asks the window, and reopens the table on the chosen key or on the noted one. True means that
// something was chosen.
bool TTB::Pesquisa(const std::string& NomePesquisa, int cod_empresa) {
  if (pesquisa_ != nullptr) return PesquisaComponente(*this, *pesquisa_, NomePesquisa);
  Refresh();  // the lookup cache
  TPedidoPesquisa pedido;
  SeparaIndices(indexFieldNames_);
  std::vector<Value> mantidos;
  // The index list counts from 1 and may carry a direction, so "NOME DESC" is cut at the blank to
  // "NOME".
  for (int i = 1; i <= TotalIndices; ++i) {
    std::string campo = UpperCase(Trim(XIndices[i].first));
    if (const size_t b = campo.find(' '); b != std::string::npos) campo.resize(b);
    pedido.chave.push_back(campo);
    // Values are read before the window opens, while the record is still current. A closed or
    // empty table gives empty text, which CondicaoPesquisa turns into "0" or the 1989 date.
    const Field* f = Active() && !IsEmpty() ? FindField(campo) : nullptr;
    mantidos.emplace_back(f != nullptr ? Value(f->AsString()) : Value(std::string()));
  }
  EscolheConexao();
  pedido.conexaoResultado = connection_;
  // The local connection serves the lookup only when there is no default connection and a local
  // one is set.
  pedido.conexaoConsulta = XConexaoPadrao() != nullptr ? connection_ : _ConnectionLocal ? _ConnectionLocal : connection_;
  pedido.UserCaption1 = UserCaption1, pedido.UserCaption2 = UserCaption2;
  pedido.XCodEmpresa = EmpresaPesquisa(cod_empresa);
  pedido.tabela = TabelaSemDB(), pedido.NomePesquisa = UpperCase(NomePesquisa), pedido.filtro2 = _Filtro2;
  pedido.filtro2Params = _Filtro2Params;
  pedido.resultado = _TTBPesquisa, pedido.trazerFiltrada = _TrazerPesquisaFiltrada;
  const std::shared_ptr<TJanelaPesquisa> janela = Janela();
  const TRespostaPesquisa resposta = janela ? janela->Pesquisa(*this, pedido) : TRespostaPesquisa{};
  bool resultado = false;
  if (!resposta.ignorar) {
    resultado = resposta.ok;
    // With _TTBPesquisa set, this table keeps its condition and only the answer is returned.
    if (_TTBPesquisa == nullptr && resposta.ok) {
      CondicaoPesquisa(pedido.chave, resposta.valores, true);
    } else if (_TTBPesquisa == nullptr) {
      PacketRecords = 1;
      // CondicaoPesquisa overwrites this slot except when the key has no fields, so the old
      // condition is dropped here for that case too.
      _Filtro2.clear(), _Filtro2Params = {};
      CondicaoPesquisa(pedido.chave, mantidos, false);
    }
  }
  XverificaPesquisa = true;
  return resultado;
}

// Searches on a second dataset with the same table, connection and filters, so browsing in the
// window does not move this one.
bool TTB::Pesquisa3(const std::string& campo, const std::string& chave1, const std::string& chave2,
                    const std::string& indice) {
  EscolheConexao();
  TTB busca(Name() + "_pesquisa3");
  busca.SetConnection(connection_);
  busca.SetTableName(tableName_);
  busca.SetIndexFieldNamesTB(indice);
  busca.SetSqlFilter(filter_), busca.SetSqlFiltered(filtered_);
  busca._Filtro2 = _Filtro2, busca._Filtro2Params = _Filtro2Params;
  busca._TabelaVaziaPrimeiraExecucao = false;
  busca.Loaded();
  busca.Open();
  if (Active() && !IsEmpty()) GetBookmarkTB();
  const std::shared_ptr<TJanelaPesquisa> janela = Janela();
  const TRespostaPesquisa resposta =
      janela ? janela->Pesquisa3(busca, "Pesquisa por " + campo, chave1, chave2) : TRespostaPesquisa{};
  const bool ok = !resposta.ignorar && resposta.ok;
  // True means a record was chosen, not that this table stands on it: when Locate misses, the
  // table goes back to its bookmark and the answer is still true.
  if (ok && Active() && Locate(chave1 + ";" + chave2, resposta.valores)) return true;
  if (Active()) GotoBookMark({});
  return ok;
}

bool TTB::PesquisaAvancada(const std::string& pNomeVisao) {
  const std::shared_ptr<TJanelaPesquisa> janela = Janela();
  if (!janela || !PossuiPesquisaAvancada("")) return false;
  const TRespostaPesquisa resposta = janela->PesquisaAvancada(*this, pNomeVisao);
  FRecarregaVisao = resposta.visaoMudou;
  return resposta.ok;
}

// A blank name asks about this table. The where clause needs the flag on both the file and its
// module, so a file without a module does not count despite the left join.
bool TTB::PossuiPesquisaAvancada(const std::string& pNomeTabela) {
  EscolheConexao();
  if (connection_ == nullptr || !connection_->Connected()) return false;
  const std::string nome = Trim(pNomeTabela).empty() ? TabelaSemDB() : pNomeTabela;
  try {
    const MemTable t = connection_->Link().Query(
        "select count(sarquivo.nome_arquivo) as Habilita from sarquivo left outer join sadmmod on sadmmod.codigo = "
        "sarquivo.cod_modulo where sadmmod.pesquisa_avancada = 1 and sarquivo.pesquisa_avancada = 1 and "
        "sarquivo.nome_arquivo = :nome",
        Params{{"nome", Value(nome)}});
    return t.RowCount() > 0 && t.Get(0, 0).AsInteger() > 0;
  } catch (const std::exception&) {
    return false;  // a database without the module tables has no advanced search
  }
}

}  // namespace vyn::data
