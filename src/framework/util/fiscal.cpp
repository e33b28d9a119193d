/*
 * Checks Brazilian fiscal codes and documents and supplies the lists that selection fields offer
 * for them. Nearly everything is a pure function over constant tables: the check-digit tests share
 * one modulo 11 routine, and most lists come from one template that reads each code off the front
 * of its description. The only shared state is the state registration validator, which has to be
 * set before VerificaIE is called and is guarded by a mutex. Failures are not uniform: most checks
 * return false, but a non-digit where a number is read can throw std::invalid_argument.
 */
#include "framework/util/fiscal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "core/regional.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_pastas.h"

namespace vyn::util {
namespace {

// The last entries are out of numeric order and some, such as 5931, appear twice. The lookup
// therefore scans the table; a binary search would miss codes.
constexpr int kCfop[] = {
    1101, 1102, 1111, 1113, 1116, 1117, 1118, 1120, 1121, 1122, 1124, 1125, 1126, 1151, 1152, 1153, 1154, 1201,
    1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1301, 1302, 1303,
    1304, 1305, 1306, 1351, 1352, 1353, 1354, 1355, 1356, 1401, 1403, 1406, 1407, 1408, 1409, 1410, 1411, 1414,
    1415, 1451, 1452, 1501, 1503, 1504, 1551, 1552, 1553, 1554, 1555, 1556, 1557, 1601, 1602, 1603, 1604, 1650,
    1651, 1652, 1653, 1658, 1659, 1660, 1661, 1662, 1663, 1664, 1901, 1902, 1903, 1904, 1905, 1906, 1907, 1908,
    1909, 1910, 1911, 1912, 1913, 1914, 1915, 1916, 1917, 1918, 1919, 1920, 1921, 1922, 1923, 1924, 1925, 1926,
    1949, 2101, 2102, 2111, 2113, 2116, 2117, 2118, 2120, 2121, 2122, 2124, 2125, 2126, 2151, 2152, 2153, 2154,
    2201, 2202, 2203, 2204, 2205, 2206, 2207, 2208, 2209, 2251, 2252, 2253, 2254, 2255, 2256, 2257, 2301, 2302,
    2303, 2304, 2305, 2306, 2351, 2352, 2353, 2354, 2355, 2356, 2401, 2403, 2406, 2407, 2408, 2409, 2410, 2411,
    2414, 2415, 2501, 2503, 2504, 2551, 2552, 2553, 2554, 2555, 2556, 2557, 2603, 2651, 2652, 2653, 2658, 2659,
    2660, 2661, 2662, 2663, 2664, 2901, 2902, 2903, 2904, 2905, 2906, 2907, 2908, 2909, 2910, 2911, 2912, 2913,
    2914, 2915, 2916, 2917, 2918, 2919, 2920, 2921, 2922, 2923, 2924, 2925, 2949, 3101, 3102, 3126, 3127, 3201,
    3202, 3205, 3206, 3207, 3211, 3251, 3301, 3351, 3352, 3353, 3354, 3355, 3356, 3503, 3551, 3553, 3556, 3650,
    3651, 3652, 3653, 3930, 3949, 5101, 5102, 5103, 5104, 5105, 5106, 5109, 5110, 5111, 5112, 5113, 5114, 5115,
    5116, 5117, 5118, 5119, 5120, 5122, 5123, 5124, 5125, 5151, 5152, 5153, 5155, 5156, 5201, 5202, 5205, 5206,
    5207, 5208, 5209, 5210, 5251, 5252, 5253, 5254, 5255, 5256, 5257, 5258, 5301, 5302, 5303, 5304, 5305, 5306,
    5307, 5351, 5352, 5353, 5354, 5355, 5356, 5357, 5401, 5402, 5403, 5405, 5408, 5409, 5410, 5411, 5412, 5413,
    5414, 5415, 5451, 5501, 5502, 5503, 5551, 5552, 5553, 5554, 5555, 5556, 5557, 5601, 5602, 5603, 5650, 5651,
    5652, 5653, 5654, 5655, 5656, 5657, 5658, 5659, 5660, 5661, 5662, 5663, 5664, 5665, 5666, 5901, 5902, 5903,
    5904, 5905, 5906, 5907, 5908, 5909, 5910, 5911, 5912, 5913, 5914, 5915, 5916, 5917, 5918, 5919, 5920, 5921,
    5922, 5923, 5924, 5925, 5926, 5927, 5928, 5929, 5931, 5932, 5949, 6101, 6102, 6103, 6104, 6105, 6106, 6107,
    6108, 6109, 6110, 6111, 6112, 6113, 6114, 6115, 6116, 6117, 6118, 6119, 6120, 6122, 6123, 6124, 6125, 6151,
    6152, 6153, 6155, 6156, 6201, 6202, 6205, 6206, 6207, 6208, 6209, 6210, 6251, 6252, 6253, 6254, 6255, 6256,
    6257, 6258, 6301, 6302, 6303, 6304, 6305, 6306, 6307, 6351, 6352, 6353, 6354, 6355, 6356, 6357, 6401, 6402,
    6403, 6404, 6408, 6409, 6410, 6411, 6412, 6413, 6414, 6415, 6501, 6502, 6503, 6551, 6552, 6553, 6554, 6555,
    6556, 6557, 6603, 6650, 6651, 6652, 6653, 6654, 6655, 6656, 6657, 6658, 6659, 6660, 6661, 6662, 6663, 6664,
    6665, 6666, 6901, 6902, 6903, 6904, 6905, 6906, 6907, 6908, 6909, 6910, 6911, 6912, 6913, 6914, 6915, 6916,
    6917, 6918, 6919, 6920, 6921, 6922, 6923, 6924, 6925, 6929, 6931, 6932, 6949, 7100, 7101, 7102, 7105, 7106,
    7127, 7200, 7201, 7202, 7205, 7206, 7207, 7210, 7211, 7250, 7251, 7300, 7301, 7350, 7358, 7501, 7550, 7551,
    7553, 7556, 7650, 7651, 7654, 7900, 7930, 7949, 1933, 2933, 5933, 6933, 1212, 2212, 3129, 3212, 5129, 6129,
    1128, 2128, 3128, 5931, 5932, 6931, 6932, 7129, 7212
};

// The position in the table is the module number, with 0 left empty: 4 is "V31 - Faturamento". New
// entries belong at the end, since one inserted earlier would shift all the numbers after it.
constexpr const char* kFormularios[] = {
    "",
    "M18 - Ordem de Compra",
    "P22 - Entrada de Estoque",
    "P22_A - Seleção de Lançamentos Financeiros ao Processar Entrada de Estoque",
    "V31 - Faturamento",
    "V32 - Assistente de Faturamento",
    "V33 - Esboço de Nota Fiscal",
    "F01 - Contas à Pagar",
    "P88 - Orçamento de Moldes",
    "F02 - Contas à Receber",
    "M17 - Cotação",
    "F02_A - Edição/Inclusão de Lançamento à Receber",
    "F01_A - Edição/Inclusão de Lançamento à Pagar",
    "UNotaFiscal - Faturamento",
    "F01_D - Baixa de Lançamentos em Lote",
    "F30_A - Duplicata - Lançamento de parcelas",
    "F30 - Duplicata",
    "E45 - Gerenciamento de Serviço de Terceiro",
    "V29 - Vendas",
    "V19 - Vendas",
    "E26_A - Processamento Entrada de Estoque",
    "F27 - Desconto de Duplicata",
    "F36 - CNAB",
    "P91 - Devolução de Entrada",
    "F02_CNAB - CNAB",
    "Script",
    "F14_B - Conciliação Bancária",
};

// In this table and those below, each text must begin with its code, because ComCodigo takes the
// leading digits as the value. A text that began with anything else would get an empty code.
constexpr const char* kTipoItem[] = {
    "00 - Mercadoria para Revenda",
    "01 - Matéria-Prima",
    "02 - Embalagem",
    "03 - Produto em Processo",
    "04 - Produto Acabado",
    "05 - Subproduto",
    "06 - Produto Intermediário",
    "07 - Material de Uso e Consumo",
    "08 - Ativo Imobilizado",
    "09 - Serviços",
    "10 - Outros insumos",
    "99 - Outras",
};
// Codes 00 to 49 are for entries and 50 to 99 for exits, the same split that VerificaCST_IPI
// applies with its own two lists; a change here needs one there as well.
constexpr const char* kCstIpi[] = {
    "00-Entrada com recuperação de crédito",
    "01-Entrada tributada com alíquota zero",
    "02-Entrada isenta",
    "03-Entrada não-tributada",
    "04-Entrada imune",
    "05-Entrada com suspensão",
    "49-Outras entradas",
    "50-Saída tributada",
    "51-Saída tributada com alíquota zero",
    "52-Saída isenta",
    "53-Saída não-tributada",
    "54-Saída imune",
    "55-Saída com suspensão",
    "99-Outras saídas",
};
// Serves both ListaCST_PIS and ListaCST_COFINS, so an edit changes both.
constexpr const char* kCstPis[] = {
    "01 - Operação Tributável (base de cálculo = valor da operação alíquota normal (cumulativo/não cumulativo))",
    "02 - Operação Tributável (base de cálculo = valor da operação (alíquota diferenciada))",
    "03 - Operação Tributável (base de cálculo = quantidade vendida x alíquota por unidade de produto)",
    "04 - Operação Tributável (tributação monofásica (alíquota zero))",
    "05 - Operação Tributável por Substituição Tributária",
    "06 - Operação Tributável (alíquota zero)",
    "07 - Operação Isenta da Contribuição",
    "08 - Operação Sem Incidência da Contribuição",
    "09 - Operação com Suspensão da Contribuição",
    "49 - Outras Operações de Saída",
    "50 - Operação com Direito a Crédito - Vinculada Exclusivamente a Receita Tributada no Mercado Interno",
    "51 - Operação com Direito a Crédito – Vinculada Exclusivamente a Receita Não Tributada no Mercado Interno",
    "52 - Operação com Direito a Crédito - Vinculada Exclusivamente a Receita de Exportação",
    "53 - Operação com Direito a Crédito - Vinculada a Receitas Tributadas e Não-Tributadas no Mercado Interno",
    "54 - Operação com Direito a Crédito - Vinculada a Receitas Tributadas no Mercado Interno e de Exportação",
    "55 - Operação com Direito a Crédito - Vinculada a Receitas Não-Tributadas no Mercado Interno e de Exportação",
    "56 - Operação com Direito a Crédito - Vinculada a Receitas Tributadas e Não-Tributadas no Mercado Interno, e de Exportação",
    "60 - Crédito Presumido - Operação de Aquisição Vinculada Exclusivamente a Receita Tributada no Mercado Interno",
    "61 - Crédito Presumido - Operação de Aquisição Vinculada Exclusivamente a Receita Não-Tributada no Mercado Interno",
    "62 - Crédito Presumido - Operação de Aquisição Vinculada Exclusivamente a Receita de Exportação",
    "63 - Crédito Presumido - Operação de Aquisição Vinculada a Receitas Tributadas e Não-Tributadas no Mercado Interno",
    "64 - Crédito Presumido - Operação de Aquisição Vinculada a Receitas Tributadas no Mercado Interno e de Exportação",
    "65 - Crédito Presumido - Operação de Aquisição Vinculada a Receitas Não-Tributadas no Mercado Interno e de Exportação",
    "66 - Crédito Presumido - Operação de Aquisição Vinculada a Receitas Tributadas e Não-Tributadas no Mercado Interno, e de Exportação",
    "67 - Crédito Presumido - Outras Operações",
    "70 - Operação de Aquisição sem Direito a Crédito",
    "71 - Operação de Aquisição com Isenção",
    "72 - Operação de Aquisição com Suspensão",
    "73 - Operação de Aquisição a Alíquota Zero",
    "74 - Operação de Aquisição sem Incidência da Contribuição",
    "75 - Operação de Aquisição por Substituição Tributária",
    "98 - Outras Operações de Entrada",
    "99 - Outras Operações",
};
constexpr const char* kModalidadeIcms[] = {
    "0 - Margem Valor Agregado (%)",
    "1 - Pauta (Valor)",
    "2 - Preço Tabelado Máx. (valor)",
    "3 - valor da operação",
};
constexpr const char* kModalidadeIcmsSt[] = {
    "0 - Preço tabelado ou máximo sugerido",
    "1 - Lista Negativa (valor)",
    "2 - Lista Positiva (valor)",
    "3 - Lista Neutra (valor)",
    "4 - Margem Valor Agregado (%)",
    "5 - Pauta (valor)",
    "6 - Valor da Operação",
};
// Has the same ten codes as kCsosn, which VerificaCSO uses; the two must be kept in step.
constexpr const char* kCsosnSimples[] = {
    "101 - Tributada pelo Simples Nacional com permissão de crédito",
    "102 - Tributada pelo Simples Nacional sem permissão de crédito",
    "103 - Isenção do ICMS no Simples Nacional para faixa de receita bruta ",
    "201 - Tributada pelo Simples Nacional com permissão de crédito e com cobrança do ICMS por substituição tributária",
    "202 - Tributada pelo Simples Nacional sem permissão de crédito e com cobrança do ICMS por substituição tributária",
    "203 - Isenção do ICMS no Simples Nacional para faixa de receita bruta e com cobrança do ICMS por substituição tributária",
    "300 - Imune",
    "400 - Não tributada pelo Simples Nacional",
    "500 - ICMS cobrado anteriormente por substituição tributária (substituído) ou por antecipação",
    "900 - Outros",
};
// The codes 0 to 8 are the values VerificaCST accepts as the first digit of a three-digit code.
constexpr const char* kOrigem[] = {
    "0 - Nacional",
    "1 - Estrangeira - Importação Direta",
    "2 - Estrangeira - Adquirida no Mercado Interno",
    "3 - Nacional, mercadoria ou bem com Conteúdo de Importação superior a 40% e inferior ou igual a 70%",
    "4 - Nacional, produção em conformidade com proc. prod. básicos que tratam legislações citadas nos Ajustes",
    "5 - Nacional, mercadoria ou bem com Conteúdo de Importação inferior a 40%",
    "6 - Estrangeira - Importação direta, sem similar nacional, constante em lista da CAMEX",
    "7 - Estrangeira - Adquirida no mercado interno, sem similar nacional, constante em lista da CAMEX",
    "8 - Nacional, mercadoria ou bem com Conteúdo de Importação superior a 70%",
};

// Two-letter codes joined without separators, each starting at an even offset; VESTADO relies on
// that to tell a real code from two neighbouring letters. It contains FN but not EX.
constexpr std::string_view kEstados = "SPMGRJRSSCPRESDFMTMSGOTOBASEALPBPEMARNCEPIPAAMAPFNACRRRO";
// Has EX, which kEstados lacks, and lacks FN, so VerificaUF and VESTADO give different answers for
// those two.
constexpr std::array<std::string_view, 28> kUFs = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA",
                                                   "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR", "RJ", "RN",
                                                   "RO", "RR", "RS", "SC", "SE", "SP", "TO", "EX"};
constexpr std::array<std::string_view, 10> kCsosn = {"101", "102", "103", "201", "202",
                                                     "203", "300", "400", "500", "900"};

bool Digito(char c) { return c >= '0' && c <= '9'; }

bool SoDigitos(std::string_view s) { return std::all_of(s.begin(), s.end(), Digito); }

// The check digit as an integer conversion reads it.
int DigitoVerificador(char c) {
  // A check digit that is not a digit throws, whereas a wrong character in the body of the number
  // makes the callers return false.
  if (!Digito(c)) throw std::invalid_argument("'" + std::string(1, c) + "' is not a valid integer value");
  return c - '0';
}

// 11 - (weighted sum mod 11); 0 for a remainder of 0 or 1.
int Modulo11(std::string_view digitos, std::initializer_list<int> pesos) {
  // Reads one digit for each weight, so the text must be at least as long as the list and hold
  // only digits there. Characters beyond the weights are ignored, which lets callers pass the
  // whole number.
  int soma = 0;
  size_t i = 0;
  for (const int p : pesos) soma += (digitos[i++] - '0') * p;
  const int resto = soma % 11;
  // A remainder of 0 or 1 would give 11 or 10, which do not fit in one digit, so both become 0.
  return resto < 2 ? 0 : 11 - resto;
}

bool DigitosCnpj(std::string_view s) {
  // Expects exactly 14 characters, a length the callers check first. The body is tested before the
  // check digits are read, so a letter there gives false and not an exception.
  if (!SoDigitos(s.substr(0, 12))) return false;
  const int d1 = DigitoVerificador(s[12]);
  const int d2 = DigitoVerificador(s[13]);
  // The second sum takes in the first check digit, which the first comparison has already
  // confirmed. For 11222333000181 the sums are 102 and 120, the remainders 3 and 10, and the
  // digits 8 and 1.
  return Modulo11(s, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == d1 &&
         Modulo11(s, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == d2;
}

bool DigitosCpf(std::string_view s) {
  // Same scheme with 9 digits plus 2, for exactly 11 characters.
  if (!SoDigitos(s.substr(0, 9))) return false;
  const int d1 = DigitoVerificador(s[9]);
  const int d2 = DigitoVerificador(s[10]);
  // For 11144477735 the sums are 162 and 204, the remainders 8 and 6, and the digits 3 and 5.
  return Modulo11(s, {10, 9, 8, 7, 6, 5, 4, 3, 2}) == d1 && Modulo11(s, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}) == d2;
}

std::string MaiusculoAscii(std::string_view s) {
  std::string r(s);
  // The cast to unsigned char is required, as toupper is undefined for negative values other than
  // EOF.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Delphi's Copy on bytes, 1-based.
std::string_view Copia(std::string_view s, size_t inicio, size_t n) {
  if (inicio < 1) inicio = 1;
  // A start past the end gives an empty text where substr would throw. A count that is too long is
  // simply cut, as substr already does.
  if (inicio > s.size()) return {};
  return s.substr(inicio - 1, n);
}

std::string_view Apara(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A range of the first three digits of a postal code, with both ends included.
struct FaixaCep {
  std::string_view uf;
  int de, ate;
};
// A state may have several rows and ranges may overlap: AM is split around RR's 693, and DF and GO
// share 700 to 769. Prefixes below 010 belong to no state.
constexpr FaixaCep kFaixasCep[] = {
    {"SP", 10, 199},  {"RJ", 200, 289}, {"ES", 290, 299}, {"MG", 300, 399}, {"BA", 400, 489}, {"SE", 490, 499},
    {"PE", 500, 569}, {"AL", 570, 579}, {"PB", 580, 589}, {"RN", 590, 599}, {"CE", 600, 639}, {"PI", 640, 649},
    {"MA", 650, 659}, {"PA", 660, 688}, {"AP", 689, 689}, {"AM", 690, 692}, {"AM", 694, 698}, {"RR", 693, 693},
    {"AC", 699, 699}, {"DF", 700, 769}, {"GO", 700, 769}, {"TO", 770, 779}, {"MT", 780, 788}, {"RO", 789, 789},
    {"MS", 790, 799}, {"PR", 800, 879}, {"SC", 880, 899}, {"RS", 900, 999},
};

// Guards only the pointer below, not the validator's own work.
std::mutex gValidadorMutex;
std::shared_ptr<ValidadorIE> gValidador;

// "description<TAB>code", the code being the description's leading digits.
template <size_t N>
std::vector<std::string> ComCodigo(const char* const (&descricoes)[N]) {
  // Keeps the order of the table, so the order of the descriptions is the order shown in the list.
  std::vector<std::string> linhas;
  linhas.reserve(N);
  for (const char* d : descricoes) {
    const std::string_view s(d);
    // Stops at the first character that is not a digit, so both "00-Entrada" and "00 - Mercadoria"
    // give "00".
    const size_t fim = std::find_if_not(s.begin(), s.end(), Digito) - s.begin();
    linhas.push_back(std::string(s) + "\t" + std::string(s.substr(0, fim)));
  }
  return linhas;
}

int FreteJuvParaNfe(std::string_view codigo) {
  // Unreadable text is treated as 10, without freight, and so becomes 9. Numbers outside the four
  // cases pass through unchanged.
  const int v = StrToIntDef(codigo, 10);
  switch (v) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 10: return 9;
    default: return v;
  }
}

}  // namespace

bool VCGC(std::string_view texto) {
  // An empty document passes, so a required field needs its own test. VerificaCPF_CNPJ differs
  // here and refuses empty text.
  if (texto.empty()) return true;
  return texto.size() == 14 && DigitosCnpj(texto);
}

bool VCPF(std::string_view texto) {
  if (texto.empty()) return true;
  // Any length other than 11 gives false before a digit is looked at, so formatted text with dots
  // and a dash does not pass.
  return texto.size() == 11 && DigitosCpf(texto);
}

bool VerificaCPF_CNPJ(std::string_view texto) {
  // The length alone decides which document is checked. Only bare digits fit, as punctuation
  // changes the length.
  if (texto.size() == 11) return DigitosCpf(texto);
  if (texto.size() == 14) return DigitosCnpj(texto);
  return false;
}

bool VPIS(std::string_view texto) {
  if (texto.size() != 11 || !SoDigitos(texto.substr(0, 10))) return false;
  // The ten weights cover everything before the single check digit. For 10000000008 the sum is 3,
  // so the digit is 11 - 3 = 8. A last character that is not a digit throws.
  return Modulo11(texto, {3, 2, 9, 8, 7, 6, 5, 4, 3, 2}) == DigitoVerificador(texto[10]);
}

bool VESTADO(std::string_view texto) {
  if (texto.empty()) return true;
  // Accepts lower case because the text is converted first; VerificaUF compares the text exactly
  // as given.
  const size_t pos = kEstados.find(MaiusculoAscii(texto));
  // "PM" is found at offset 1, across SP and MG, and is refused. No code in the table is found at
  // an odd offset before its own position, so a single search is enough.
  return pos != std::string_view::npos && pos % 2 == 0;  // 0-based even: an odd position
}

bool VerificaUF(std::string_view texto) { return std::find(kUFs.begin(), kUFs.end(), texto) != kUFs.end(); }

bool VerificaCEP(std::string_view cep, std::string_view uf) {
  // Empty and blank are treated differently: an empty text is refused here, while one holding only
  // blanks is accepted on the next line.
  if (cep.empty()) return false;
  if (Apara(cep).empty()) return true;
  const std::string_view inicio = Copia(cep, 1, 3);
  // The three leading digits select the range, as a number: "013" is compared as 13 and falls
  // within SP. Text that cannot be read as a number throws instead of returning false.
  const auto p = TryStrToInt64(inicio);
  if (!p) throw std::invalid_argument("'" + std::string(inicio) + "' is not a valid integer value");
  // The suffix is read from the sixth character on, so the code must be written with a separator,
  // as in 01310-100. Only its length is tested, not that it holds digits.
  if (Apara(Copia(cep, 6, 3)).size() < 3) return false;
  // Looks for any row that fits, as a state can own more than one. The state is compared exactly,
  // so lower case finds nothing.
  return std::any_of(std::begin(kFaixasCep), std::end(kFaixasCep),
                     [&](const FaixaCep& f) { return f.uf == uf && *p >= f.de && *p <= f.ate; });
}

// Replaces the validator for the whole process. Passing null removes it, and VerificaIE then
// throws until another is set.
void SetValidadorIE(std::shared_ptr<ValidadorIE> validador) {
  std::lock_guard l(gValidadorMutex);
  gValidador = std::move(validador);
}

int VerificaIE(std::string_view inscricao, std::string_view uf, bool mensagem) {
  std::shared_ptr<ValidadorIE> validador;
  {
    // Only the pointer is copied under the lock. The check then runs without blocking other
    // threads, and the copy keeps the validator alive if it is replaced meanwhile.
    std::lock_guard l(gValidadorMutex);
    validador = gValidador;
  }
  if (!validador) throw std::runtime_error("DllInscE32 não carregada");
  const int resposta = validador->Consiste(TiraTudo(inscricao), std::string(uf));
  // The validator answers 0 for a valid registration, while this function returns 1 for valid and
  // 0 for invalid.
  if (resposta == 0) return 1;
  if (mensagem) {
    // An answer of 1 means the number does not fit the state. For other answers the text depends
    // on whether VESTADO knows the state. Without mensagem the caller gets only the 0.
    if (resposta == 1)
      MsgInfo("Inscrição inválida para " + std::string(uf), 396, 860);
    else if (!VESTADO(uf))
      MsgInfo("UF incorreto ou não informado.", 396, 860);
    else
      MsgInfo("IE incorreto ou não informado", 396, 860);
  }
  return 0;
}

bool VerificaCFOP(int codigo) { return std::find(std::begin(kCfop), std::end(kCfop), codigo) != std::end(kCfop); }

// The three digits are what return codes share whatever their first digit: "1902", "5902" and
// "6902" all match. The search covers the whole text, so other characters around the code do not
// matter.
bool VerificaCFOPRetorno(std::string_view texto) {
  for (const std::string_view c : {"902", "903", "916", "925"})
    if (texto.find(c) != std::string_view::npos) return true;
  return false;
}

bool VerificaCST(std::string_view texto) {
  // 101 needs its own test, since its last two digits, 01, are not in the table below.
  if (texto == "101") return true;
  static constexpr std::array<std::string_view, 11> kSituacoes = {"00", "10", "20", "30", "40", "41",
                                                                  "50", "51", "60", "70", "90"};
  // The first digit is the origin, 0 to 8, and the other two are the tax situation: "060" passes,
  // "960" fails on the origin and "061" on the situation.
  return texto.size() == 3 && texto[0] >= '0' && texto[0] <= '8' &&
         std::find(kSituacoes.begin(), kSituacoes.end(), texto.substr(1)) != kSituacoes.end();
}

bool VerificaCSO(std::string_view texto) { return std::find(kCsosn.begin(), kCsosn.end(), texto) != kCsosn.end(); }

bool VerificaCST_IPI(bool saida, std::string_view codigo) {
  static constexpr std::array<std::string_view, 7> kSaida = {"50", "51", "52", "53", "54", "55", "99"};
  static constexpr std::array<std::string_view, 7> kEntrada = {"00", "01", "02", "03", "04", "05", "49"};
  // The direction picks the list, so a code that exists only for the other one fails: "50" is
  // valid for an exit and not for an entry.
  const auto& lista = saida ? kSaida : kEntrada;
  return std::find(lista.begin(), lista.end(), codigo) != lista.end();
}

bool VerificaSitTributaria(std::string_view texto) {
  const std::string limpo = TiraTudo(texto);
  // A number other than zero counts as a rate. Text that is not a number reads as 0 and goes on to
  // the letter codes, while "0" itself matches none of them and is refused.
  if (StrToFloatDef(limpo, 0) != 0 || limpo == "F" || limpo == "I") return true;
  return limpo == "N" || limpo == "CANC" || limpo == "DESC" || limpo == "ISS";
}

bool VerificarPermissaoAlteracaoCSTPisCofins(std::string_view cst) {
  // Changes are blocked for the listed codes and allowed for everything else, including empty
  // text. The search finds the code anywhere, so a full description starting with it is recognised
  // too, but so is one holding those digits further on.
  for (const std::string_view c : {"04", "06", "07", "08", "09"})
    if (cst.find(c) != std::string_view::npos) return false;
  return true;
}

bool VerificarPermissaoAlteracaoCSTICMS(std::string_view cst) {
  // Skips the origin digit, so "040" and "140" both give "40" and are blocked. Text too short for
  // two characters there matches nothing and stays editable.
  const std::string_view meio = Copia(cst, 2, 2);
  for (const std::string_view c : {"40", "41", "50", "60"})
    if (meio.find(c) != std::string_view::npos) return false;
  return true;
}

bool VerificarPermissaoAlteracaoCSTIPI(std::string_view cst) {
  // Leaves out "00", "49", "50" and "99", so a change is allowed for those.
  for (const std::string_view c : {"51", "52", "53", "54", "55", "01", "02", "03", "04", "05"})
    if (cst.find(c) != std::string_view::npos) return false;
  return true;
}

std::string NomeFormularioToStr(int modulo) {
  // Numbers outside the table give an empty text, the same as module 0. The bound comes from the
  // table, so adding entries needs no change here.
  if (modulo < 0 || modulo >= static_cast<int>(std::size(kFormularios))) return "";
  return kFormularios[modulo];
}

int MetodoReposicaoToInt(TMetodoReposicao metodo, int padrao) {
  switch (metodo) {
    case TMetodoReposicao::mrNenhum: return -1;
    case TMetodoReposicao::mrProducao: return 1;
    case TMetodoReposicao::mrCompra: return 0;
  }
  // Reached only for a value outside the three named ones, for instance from a cast integer; the
  // caller's default is returned then.
  return padrao;
}

TMetodoReposicao IntToMetodoReposicao(int valor) {
  // Inverse of MetodoReposicaoToInt for its three results. Any other number also gives mrNenhum,
  // so unknown stored values do not fail.
  if (valor == 0) return TMetodoReposicao::mrCompra;
  if (valor == 1) return TMetodoReposicao::mrProducao;
  return TMetodoReposicao::mrNenhum;
}

// Both targets use the same numbering at present. The separate names let callers say which one
// they mean.
int ConverterFretePorConta_JUVParaSped(std::string_view codigo) { return FreteJuvParaNfe(codigo); }
int ConverterFretePorConta_JUVParaNFe(std::string_view codigo) { return FreteJuvParaNfe(codigo); }

int ConverterFretePorConta_NFeParaJUV(std::string_view codigo) {
  // The default of 10 is not among the cases, so unreadable text comes out as 10, the code for no
  // freight. The shift is undone case by case: 0 returns to 1 and 9 returns to 10.
  const int v = StrToIntDef(codigo, 10);
  switch (v) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 9: return 10;
    default: return v;
  }
}

std::vector<std::string> ListaTipoItem() { return ComCodigo(kTipoItem); }
std::vector<std::string> ListaCST_IPI() { return ComCodigo(kCstIpi); }
std::vector<std::string> ListaCST_PIS() { return ComCodigo(kCstPis); }
std::vector<std::string> ListaCST_COFINS() { return ComCodigo(kCstPis); }
std::vector<std::string> ListaModalidadeICMS() { return ComCodigo(kModalidadeIcms); }
std::vector<std::string> ListaModalidadeICMS_ST() { return ComCodigo(kModalidadeIcmsSt); }
std::vector<std::string> ListaCST_ICMS_SimplesNacional() { return ComCodigo(kCsosnSimples); }
std::vector<std::string> ListaOrigem() { return ComCodigo(kOrigem); }
std::vector<std::string> ListaFretePorConta() {
  // Written out by hand because the codes are not part of the descriptions. They are the four
  // values FreteJuvParaNfe converts, so a new line here needs a case there and in the reverse
  // function.
  return {"Emitente\t1", "Destinatário\t2", "Terceiros\t3", "Sem frete\t10"};
}

}  // namespace vyn::util
