#pragma once
// Brazilian tax documents: check digits of taxpayer numbers (CNPJ, CPF,
// PIS), state and postal codes, the state registration number through a
// validator the host registers, fiscal operation and tax situation codes,
// the pick lists of the business screens ("description" + tab + code) and
// the freight-payer code between the framework, SPED and NF-e. No state
// besides the registered validator.
//
// A check digit that is not a digit throws std::invalid_argument, as a
// failed integer conversion.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::util {

// ---- check digits and codes ---------------------------------------------------

// CNPJ: true for an empty text; 14 characters whose first 12 are digits and
// whose two check digits match; any other length false.
bool VCGC(std::string_view texto);
// CPF: the same with 11 characters (9 digits and two check digits).
bool VCPF(std::string_view texto);
// Valid CPF check digits for 11 characters, valid CNPJ ones for 14; any
// other length (empty included) false.
bool VerificaCPF_CNPJ(std::string_view texto);
// PIS: 11 characters, the 11th the check digit of the first ten digits.
bool VPIS(std::string_view texto);
// True for an empty text, or when the upper-cased text's first occurrence in
// the two-letter state text starts at an odd position.
bool VESTADO(std::string_view texto);
// One of the 26 states, "DF" or "EX" (exact case).
bool VerificaUF(std::string_view texto);
// The first three digits fit the state's postal range. Empty: false; only
// blanks: true; characters 6-8 fewer than three once trimmed: false. A
// non-digit among the first three throws std::invalid_argument.
bool VerificaCEP(std::string_view cep, std::string_view uf);

// The per-state rules of the state registration number. Answers 0 valid, 1
// invalid for the state, anything else a missing or wrong state or number.
class ValidadorIE {
 public:
  virtual ~ValidadorIE() = default;
  virtual int Consiste(const std::string& inscricao, const std::string& uf) = 0;
};
// The process's validator from now on; null: none.
void SetValidadorIE(std::shared_ptr<ValidadorIE> validador);
// 1 valid, 0 invalid, the reason in an information box when `mensagem`.
// Without a validator throws std::runtime_error "DllInscE32 não carregada".
int VerificaIE(std::string_view inscricao, std::string_view uf, bool mensagem);

// One of the 549 fiscal operation codes.
bool VerificaCFOP(int codigo);
// The text contains "902", "903", "916" or "925".
bool VerificaCFOPRetorno(std::string_view texto);
// One of the 100 CST codes (origin digit and situation, then "101").
bool VerificaCST(std::string_view texto);
// One of the 10 CSOSN codes.
bool VerificaCSO(std::string_view texto);
// An IPI situation of exits ("50"-"55", "99") or of entries ("00"-"05", "49").
bool VerificaCST_IPI(bool saida, std::string_view codigo);
// A tax situation a fiscal printer accepts.
bool VerificaSitTributaria(std::string_view texto);
bool VerificarPermissaoAlteracaoCSTPisCofins(std::string_view cst);
bool VerificarPermissaoAlteracaoCSTICMS(std::string_view cst);
bool VerificarPermissaoAlteracaoCSTIPI(std::string_view cst);

// ---- conversions ----------------------------------------------------------------

// The caption of the screen that starts a financial entry; "" for 0 and
// numbers outside 0..26.
std::string NomeFormularioToStr(int modulo);

enum class TMetodoReposicao { mrNenhum = 0, mrProducao = 1, mrCompra = 2 };
int MetodoReposicaoToInt(TMetodoReposicao metodo, int padrao);
TMetodoReposicao IntToMetodoReposicao(int valor);

// The framework's freight-payer code (10 when not a number) as SPED and NF-e
// write it, and back.
int ConverterFretePorConta_JUVParaSped(std::string_view codigo);
int ConverterFretePorConta_JUVParaNFe(std::string_view codigo);
int ConverterFretePorConta_NFeParaJUV(std::string_view codigo);

// ---- pick lists ("description" + tab + code) -----------------------------------

std::vector<std::string> ListaTipoItem();
std::vector<std::string> ListaCST_IPI();
std::vector<std::string> ListaCST_PIS();
std::vector<std::string> ListaCST_COFINS();
std::vector<std::string> ListaModalidadeICMS();
std::vector<std::string> ListaModalidadeICMS_ST();
std::vector<std::string> ListaCST_ICMS_SimplesNacional();
std::vector<std::string> ListaOrigem();
std::vector<std::string> ListaFretePorConta();

}  // namespace vyn::util
