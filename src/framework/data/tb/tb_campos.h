#pragma once
// The wrapper's fields made from the data dictionary: each type word onto
// its column type, the field's attributes, and the upper-case handler of
// text and blob fields whose mask is "*!".
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/dataset.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/util/tipo_banco.h"

namespace vyn::data {

// The display formats of the five system float kinds (the company's decimal
// settings; empty until they are read).
struct MascarasFloat {
  std::string valorUnitario, percentual, quantidade, fatorConversao, decimal4;
};

// What a dictionary field becomes on the table.
struct CampoDicionario {
  std::string nome;    // the field's name ("aut_" for a field named "auto")
  std::string coluna;  // the dictionary name, as the database column
  std::string tipoDicionario;
  std::string classe;  // the field class it stands for, e.g. "TVYNWideStringField"
  FieldKind kind = FieldKind::fkData;
  FieldType tipo = FieldType::dtUnknown;
  int32_t tamanho = 0;
  std::string rotulo;
  std::string displayFormat;
  std::string expressao;  // of an aggregate
  bool currency = false;
  bool maiusculo = false;  // stored in upper case
  bool blob = false;       // a text blob: reduced to plain text before upper-casing
  bool chave = false;
  bool visivel = false;
  bool log = false;     // takes part in the operation log
  bool lookup = false;  // has a lookup table
  bool autoInc = false;
  bool autoIncremento = false;  // numbered from TGENERAT
  int posTabela = -1, posCampo = -1;
};

// The column type of a dictionary type word (any letter case, as the DDL
// reads it); nullopt for a word without one. Date and time words are time
// stamps on SQL Server, Oracle and PostgreSQL.
std::optional<FieldType> TipoDoDicionario(std::string_view tipo, util::TTipoBanco banco, std::string* classe = nullptr);

// The type word as the type table spells it ("ftGuid" -> "ftGUID"); empty
// for an unknown word.
std::string PalavraDoTipo(std::string_view tipo);

// Throws std::runtime_error "Campo não contrado " + table + " " + field, or
// "Tipo de campo desconhecido " + type word.
CampoDicionario DescreveCampoDicionario(const Dicionario& dicionario, std::string_view tabela,
                                        std::string_view campo, util::TTipoBanco banco,
                                        const MascarasFloat& mascaras = {});

Column ColunaDoCampo(const CampoDicionario& campo);

// Tag -1, key flag, display format and label, and the upper-case handler.
void AplicaCampoDicionario(Field& field, const CampoDicionario& campo);

// Whether the field's upper-case handler is rewriting it now.
bool PassandoPeloValidate(const Field& field);

}  // namespace vyn::data
