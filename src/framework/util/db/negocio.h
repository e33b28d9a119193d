#pragma once
// Utility routines that know the maker's business tables: the cost of a
// purchased item with its explanation, the timing and numbering of a
// production-process step, a material's dimensions in words, the inspection
// quota types, copying and duplicating records, the change log of financial
// entries and the archive of deleted ones.
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/util/retorno_padrao.h"

namespace vyn::data {
class TJUVConnection;
}

namespace vyn::util {

// An amount in the regional currency form: "R$ 1.234,56", "-R$ 0,50".
std::string FormataMoeda(double valor);

// The cost of a purchased item (Result_double) and how it was reached, one
// line per step joined by CR (Result_string). `configuracao` is the
// company's settings row (REGIME_FEDERAL, CONTRIBUINTE_IPI). A value with
// ICMS of 0 gives cost 0 and no explanation.
TRetornoPadrao ValorCusto(const DataSet& configuracao, double valorComICMS, double valorICMS, double valorIPI,
                          double custosAquisicao, double valorPIS, double valorCOFINS, double desconto);

// Fills the computed fields of the production-process step being edited or
// inserted in `etapa`: unit and total hours with their texts, the setup
// time, and for a new step its sequence (`Seq`) and, unless `modo` is 1,
// its `Codigo` (prefixo2 + prefixo1 zero-padded to 3 + sequence), both free
// in `consulta` (the same table). A quantity of 0 where the unit hours are
// divided by it throws std::invalid_argument and changes nothing.
void CalcularProPro(DataSet& etapa, const DataSet& consulta, int modo, const std::string& prefixo1,
                    const std::string& prefixo2, double quantidade);

// "type format -   d1 label1   x   d2 label2 ..." of a material, from its
// type (ttipo_me, whose descricao_d1..4 label the dimensions) and format
// (tformato_me) of the company; a dimension without a label is left out.
// Database errors go to the simple message dialog and give "".
std::string DescricaoMedidasME(int codEmpresa, int codTipo, int codFormato, double d1, double d2, double d3,
                               double d4, data::TJUVConnection& conexao);

// Makes sure TTIPO_COTA holds the company's quota types 0 "NORMAL" and
// 1 "REINSPEÇÃO". Database errors reach the caller.
void VerificaTipoDeCotaInspecao(data::TJUVConnection& conexao, int codEmpresa);

// Appends to `destino` the source's current record: every modifiable field
// both have, except COD_EMPRESA unless asked, and for a dataset wrapper the
// fields its dictionary marks `Chave`. Per-field errors are ignored; so
// are the post's (done with the required-field check off) and the apply's.
void copiaTabela(DataSet& origem, DataSet& destino, bool disparaNovoRegistro, bool posta, bool copiaEmpresa,
                 bool aplicaUpdates);
// Appends the current record, every modifiable field by name, and posts.
void copiaClientDataSet(DataSet& origem, DataSet& destino);

// Appends a copy of the current record (a pending edit posted first) without
// its key fields, the fields listed in `naoCopiar` (";"-separated, any
// letter case) and, for a dataset wrapper, the fields its dictionary types
// "ftGUID" or marks `BloquearDuplicacao` or `Chave`. The new record is left
// in insert state for the caller to complete.
void DuplicaRegistro(DataSet& dataset, const std::string& naoCopiar);

// Adds the entry's state to its `log` text (only while it is edited or
// inserted): header, the entry's fields, its account-plan rows and, when
// given, its service-order rows.
void MontaLogLancamentoFinanceiro(DataSet& lancamento, const DataSet& planoContas, bool pagar,
                                  const std::string& observacao, int modulo, const DataSet* ordensServico = nullptr);
// Adds the bank-collection state of `lancamento` to the `log` of `destino`.
void MontaLogCNAB(const DataSet& lancamento, DataSet& destino, int modulo);

// Copies the entry's current record (payable or receivable) into its
// archive table, with who, when and from which module, and its account-plan
// rows into theirs, in one transaction: a failure archives nothing and
// reaches the caller.
void EnviaLancamentoFinanceiroParaExclusao(data::TJUVConnection& conexao, const DataSet& lancamento, bool pagar,
                                           int modulo);

// The connection in one line: database kind, user, host (not for
// Firebird/InterBase), database. Never the password.
std::string TipoBancoString(data::TJUVConnection& conexao);

// Desktop helpers without work in this port.
void ExecutaCalculadoraMaterial(const std::string&, const std::string&);
void CadastroPadrao(const std::string&, const std::string&);

}  // namespace vyn::util
