#pragma once
// Records kept alike in every company of one database. Company 1 is the
// master: for a kind of catalogue record that TEMPRESA's row 1 marks with 1
// in the kind's flag column, a record posted for a company is copied to
// every company above 1, and deletions are passed on. Also the company pick
// list of the screens that act on several companies (a dataset with
// `codigo`, `nome` and `selecao`).
//
// Table, flag column and key field names are the calling program's and
// must be plain names (letters, digits and underscores, a table also with
// its database in front); anything else is refused. Key values, company
// codes and codes are sent as parameters. The extra conditions are SQL the
// caller writes; never put text a user typed or a peer sent into them.
#include <string>

#include "core/dataset/dataset.h"

namespace vyn::data {
class TJUVConnection;
class TTB;
}  // namespace vyn::data

namespace vyn::util {

// Whether TEMPRESA's row 1 has 1 in `coluna` (no row: false).
bool ConfiguradoSincronizacao(data::TJUVConnection& conexao, const std::string& coluna);
// The same on the dataset's connection, and the dataset's `codigo` is 1.
bool ValidaSincronizacao(const data::TTB& tb, const std::string& coluna);

// Copies the source's current record into every company above 1: found by
// the source's primary key after the company (plus `extra`, which starts
// with its own " and "), edited, or inserted where missing; every
// modifiable field but those in XCamposNaoSincronizar, COD_EMPRESA set to
// the target company. Sent at once. Nothing happens for a record of
// company 0 or when the flag is off; a table the dictionary gives no
// primary key is refused. The integer is not used.
void SincronizaCadastro(const std::string& tabela, int naoUsado, const std::string& coluna, data::TTB& origem,
                        const std::string& extra);
// The same for records found by their code text (the source's numbered
// field) or, with condicaoA and/or condicaoC, by the caller's conditions:
// A and C are SQL; with only C, `campoB` = C is added to the code match.
void SincronizaCadastroComCodigoString(const std::string& tabela, const std::string& codigo,
                                       const std::string& coluna, data::TTB& origem, const std::string& condicaoA,
                                       const std::string& campoB, const std::string& condicaoC);

// Deletes the record whose `campoChave` is `valorChave` from every company
// but `empresa` (plus `extra`, SQL without the leading " and "), when the
// flag is on and, with `valida`, the source is company 1's. A NULL key
// raises "Erro na chamada da função de sincronismo" + the table. A whole
// number is sent as its text, which matches a code column of either kind.
// The defaults are the scripts' form.
void SincronizaExcluir(data::TTB& origem, const std::string& tabela, const std::string& campoChave,
                       const Value& valorChave, const std::string& coluna, const std::string& extra,
                       int empresa = 1, bool valida = true);
// Deletes the record of `codigo` (column Codigo) from every company when
// the source is company 1's and the flag is on. The first text is not used.
void SincronizaExcluirComCodigoString(data::TTB& origem, const std::string& tabela, const std::string& naoUsado,
                                      const std::string& codigo, const std::string& coluna);

// Tells the user to switch to company 1 (by its name) to change the record.
void MsgErroSincronizacao(const data::TTB& tb);

// Fills the pick list with every company, the current one selected.
void CarregaEmpresas(data::TJUVConnection& conexao, DataSet& lista, const DataSet& atual);
// A click on the list's current row: toggles it, except the current
// company's, which stays selected.
void SelecionaEmpresa(DataSet& lista, const DataSet& atual);
// The selected codes joined by "," ("" for none); the list keeps its row.
std::string EmpresasAgrupadas(DataSet& lista);

}  // namespace vyn::util
