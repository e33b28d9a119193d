// Business calculations and dataset routines of the utility library.
#include "framework/util/db/negocio.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/vyn_query.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_basico.h"

namespace vyn::util {
namespace {

// Blanks in front to 15 characters, as "%15m" writes an amount.
std::string Montante(double valor) {
  std::string m = FormataMoeda(valor);
  // The size check comes first because 15 minus a larger unsigned size would wrap to a huge count.
  // "R$ 1.234,56" has 11 characters and gets 4 blanks, while a text of 15 or more is returned
  // whole.
  return m.size() < 15 ? std::string(15 - m.size(), ' ') + m : m;
}

// The separator goes in front of each line but the first, so the text has none at its end and an
// empty list gives "".
std::string Juntas(const std::vector<std::string>& linhas, const char* separador) {
  std::string s;
  for (size_t i = 0; i < linhas.size(); ++i) s += (i ? separador : "") + linhas[i];
  return s;
}

// A driver kind other than kPG is treated as SQL Server when DescricaoMedidasME adapts its select.
TTipoBanco TipoDoDialeto(const data::TJUVConnection& c) {
  return c.Dialect().Kind() == data::DriverKind::kPG ? TTipoBanco::tbPostgreSQL : TTipoBanco::tbSQLServer;
}

// A `Seq` or `Codigo` already used in the look-up rows.
bool Usado(const DataSet& consulta, const char* campo, const Value& valor) {
  const auto c = consulta.Table().FindColumn(campo);
  // A missing column counts as "not used", so the search loops in NumeraEtapa stop at their first
  // candidate.
  if (!c) return false;
  for (const MemTable::Row& r : consulta.Table().Rows()) {
    const Value& v = r[*c];
    if (v.IsNull()) continue;
    // The type of the searched value picks the comparison: a text such as `Codigo` is compared as
    // text, the integer `Seq` as a number. Null cells were skipped above and match nothing.
    if (std::holds_alternative<std::string>(valor.Raw()) ? v.AsString() == valor.AsString()
                                                          : v.AsFloat() == valor.AsFloat())
      return true;
  }
  return false;
}

std::string ZerosEsquerda(const std::string& texto, size_t tamanho) {
  return texto.size() < tamanho ? std::string(tamanho - texto.size(), '0') + texto : texto;
}

void NumeraEtapa(DataSet& etapa, const DataSet& consulta, int modo, const std::string& prefixo1,
                 const std::string& prefixo2) {
  // The first candidate comes from the record count: 3 records give 40, and if a row of `consulta`
  // already has 40 the loop tries 50, then 60.
  int64_t seq = static_cast<int64_t>(etapa.RecordCount()) * 10 + 10;
  while (Usado(consulta, "Seq", Value(seq))) seq += 10;
  // A `Seq` that is already filled in is kept.
  if (etapa.FieldByName("Seq").IsNull()) etapa.FieldByName("Seq").SetValue(Value(seq));
  if (modo == 1) return;
  // `seq` is captured by reference, so each retry of the loop builds a new code. With prefixo2
  // "A", prefixo1 "7" and seq 40 the code is "A00740"; if that is taken, the next one is "A00750".
  auto codigo = [&] { return prefixo2 + ZerosEsquerda(prefixo1, 3) + std::to_string(seq); };
  while (Usado(consulta, "Codigo", Value(codigo()))) seq += 10;
  etapa.FieldByName("Codigo").SetValue(Value(codigo()));
}

}  // namespace

std::string FormataMoeda(double valor) {
  // The amount is formatted without its sign so that the minus can go before the currency symbol.
  // The sign is decided on the rounded text: -0.5 gives "-R$ 0,50", but -0.001 rounds to "0,00"
  // and gives "R$ 0,00".
  const std::string numero = FormatFloat("#,##0.00", std::fabs(valor));
  const bool negativo = valor < 0 && numero != "0,00";
  return (negativo ? "-R$ " : "R$ ") + numero;
}

TRetornoPadrao ValorCusto(const DataSet& configuracao, double valorComICMS, double valorICMS, double valorIPI,
                          double custosAquisicao, double valorPIS, double valorCOFINS, double desconto) {
  TRetornoPadrao r;
  r.Result = true;
  // Leaving here also protects the division by valorComICMS in the rate below. Result is already
  // true, so a zero value counts as a success.
  if (valorComICMS == 0) return r;
  const int64_t regime = configuracao.FieldByName("REGIME_FEDERAL").AsInteger();
  const int64_t contribuinteIPI = configuracao.FieldByName("CONTRIBUINTE_IPI").AsInteger();
  // The effective ICMS rate in percent: 180 of ICMS on 1000 gives 18. It is reused to reduce the
  // acquisition costs and is printed in their line.
  const double aliquota = valorICMS / valorComICMS * 100;
  std::vector<std::string> l{"= " + Montante(valorComICMS) + " Valor com ICMS"};
  double valor = valorComICMS, custos = custosAquisicao;
  // Changes the running value and writes its explanation line together, so the text and the number
  // cannot drift apart.
  auto subtrai = [&](double v, const char* texto) {
    valor -= v;
    l.push_back("- " + Montante(v) + texto);
  };
  // Regime 0 takes off no tax, 1 takes off ICMS, and anything above 1 also takes off PIS and
  // COFINS. The ICMS line is written even when the tax is 0, the other two when they are positive.
  if (regime > 0) {
    l.push_back("Empresa em Regime Normal");
    subtrai(valorICMS, " Valor do ICMS");
    // The acquisition costs lose the same share of ICMS as the item: 100 at 18% leaves 82.
    // custosAquisicao itself stays unchanged because the explanation shows both amounts.
    custos -= custos * aliquota / 100;
    if (regime > 1) {
      if (valorPIS > 0) subtrai(valorPIS, " Valor do PIS");
      if (valorCOFINS > 0) subtrai(valorCOFINS, " Valor do COFINS");
    }
  }
  if (desconto > 0) subtrai(desconto, " Valor do Desconto");
  if (contribuinteIPI == 1) {
    l.push_back("Empresa contribuinte de IPI (somar Valor do IPI no Valor de custo)");
    valor += valorIPI;
    l.push_back("+ " + Montante(valorIPI) + " Valor do IPI");
  }
  // With 1000 including 180 of ICMS, 100 of acquisition costs, regime 1 and nothing else, this is
  // 820 + 82 = 902.
  const double custo = valor + custos;
  if (custos > 0)
    l.push_back("+ " + Montante(custos) + "  = " + Montante(custosAquisicao) +
                "  Valor de custo de aquisição (frete, seguro e outras depesas rateados ( (valor unitario "
                "valor*qtde solicitada) / valor dos itens da forma de pagamento) - " +
                FormatFloat("#,##0.0000", aliquota) + "% de aliquota de ICMS.");
  l.push_back("= " + Montante(custo) + " Valor de custo");
  r.Result_double = custo;
  r.Result_string = Juntas(l, "\r");
  return r;
}

void CalcularProPro(DataSet& etapa, const DataSet& consulta, int modo, const std::string& prefixo1,
                    const std::string& prefixo2, double quantidade) {
  const double horas = etapa.FieldByName("hr_estimadas").AsFloat();
  const bool travado = etapa.FieldByName("travar_hr_total").AsInteger() != 0;
  // This check must stay ahead of the first SetValue, otherwise a failed call would leave the step
  // half updated.
  if (!travado && quantidade == 0)
    throw std::invalid_argument("CalcularProPro: quantidade 0 para as horas unitárias");
  // With the total locked, hr_estimadas is taken as the unit hours as it stands; otherwise it is
  // divided, so 10 hours for a quantity of 4 give 2.5.
  const double unitarias = travado ? horas : horas / quantidade;
  etapa.FieldByName("hr_estimadas_UNI").SetValue(Value(unitarias));
  etapa.FieldByName("estimativa_time_uni").SetValue(Value(ConverteFloatTime(unitarias)));
  etapa.FieldByName("Tempo_setup").SetValue(etapa.FieldByName("tempo_setup_time").AsValue());
  // Numbering is for steps being inserted. A step that already has a `Codigo` is left alone,
  // except when `modo` is 1: NumeraEtapa then returns before touching `Codigo` and at most fills
  // an empty `Seq`.
  if (etapa.State() == DataSetState::dsInsert && (etapa.FieldByName("Codigo").AsString().empty() || modo == 1))
    NumeraEtapa(etapa, consulta, modo, prefixo1, prefixo2);
  const double setup = etapa.FieldByName("tempo_setup").AsFloat();
  // The setup time is a fraction of a day, so it is multiplied by 24 to be added to hours: 0.0625
  // is 1.5 hours, which makes 11.5 with 10 estimated hours.
  const double total = horas + (setup != 0 ? setup * 24 : 0);
  etapa.FieldByName("total_hrs").SetValue(Value(total));
  etapa.FieldByName("TOTAL_HRS_TIME").SetValue(Value(ConverteFloatTime(total)));
}

std::string DescricaoMedidasME(int codEmpresa, int codTipo, int codFormato, double d1, double d2, double d3,
                               double d4, data::TJUVConnection& conexao) {
  try {
    const data::SqlDialect& d = conexao.Dialect();
    std::vector<std::string> partes{"coalesce(T.descricao, '')", "coalesce(F.descricao, '')", "' -   '"};
    data::Params p{{"COD_EMPRESA", codEmpresa}, {"COD_TIPO", codTipo}, {"COD_FORMATO", codFormato}};
    const double valores[] = {d1, d2, d3, d4};
    for (int i = 1; i <= 4; ++i) {
      const std::string rotulo = "T.descricao_d" + std::to_string(i), param = "D" + std::to_string(i);
      // The dimension is bound as text, and the cast in the select gives the parameter a definite
      // type inside the concatenation.
      p.Set(param, Value(FloatToStr(valores[i - 1])));
      std::vector<std::string> dimensao;
      if (i > 1) dimensao.push_back("'   x   '");
      dimensao.insert(dimensao.end(), {"cast(:" + param + " as varchar(30))", "' '", rotulo});
      // The separator belongs to dimensions 2 to 4 and disappears along with a dimension that has
      // no label. Testing for null as well as '' keeps a null label out of the concatenation.
      partes.push_back("case when " + rotulo + " is null or " + rotulo + " = '' then '' else " + d.Concat(dimensao) +
                       " end");
    }
    data::VYNQuery q(&conexao);
    q.SetSQL(AjustaSelectFrist(TipoDoDialeto(conexao),
                               "select " + d.Concat(partes) +
                                   " as descricao_completa_me from ttipo_me T, tformato_me F"
                                   " where T.cod_empresa = :COD_EMPRESA and T.codigo = :COD_TIPO and"
                                   " F.cod_empresa = :COD_EMPRESA and F.codigo = :COD_FORMATO"));
    q.Parameters() = p;
    const MemTable& t = q.Open();
    // The query joins one type with one format, so if either is absent there is no row and the
    // result is "", the same as after an error.
    return t.IsEmpty() ? std::string() : t.Get(0, "descricao_completa_me").AsString();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
    return {};
  }
}

void VerificaTipoDeCotaInspecao(data::TJUVConnection& conexao, int codEmpresa) {
  const char* nomes[] = {"NORMAL", "REINSPEÇÃO"};
  data::Connection& c = conexao.Link();
  for (int codigo = 0; codigo <= 1; ++codigo) {
    const data::Params chave{{"COD_EMPRESA", codEmpresa}, {"CODIGO", codigo}};
    // An existing row is left as it is, even under another name, so the routine can be called
    // repeatedly. `codigo` is also the index into `nomes`.
    if (c.QueryValue("select count(*) from TTIPO_COTA where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO", chave)
            .AsInteger() > 0)
      continue;
    c.Execute("insert into TTIPO_COTA (COD_EMPRESA, CODIGO, NOME) values (:COD_EMPRESA, :CODIGO, :NOME)",
              {{"COD_EMPRESA", codEmpresa}, {"CODIGO", codigo}, {"NOME", nomes[codigo]}});
  }
}

std::string TipoBancoString(data::TJUVConnection& conexao) {
  auto parametro = [&](std::initializer_list<const char*> nomes) {
    // Names are tried in the order given, so "Server" wins over "HostName" wherever they stand in
    // the list. The match is case-sensitive and includes the "=", which keeps "Server" from
    // matching a longer name. A name that is present with an empty value ends the search with "".
    for (const char* nome : nomes)
      for (const std::string& p : conexao.Params()) {
        const std::string chave = std::string(nome) + "=";
        if (p.compare(0, chave.size(), chave) == 0) return p.substr(chave.size());
      }
    return std::string();
  };
  const TTipoBanco tipo = conexao.TipoBanco();
  // Parameters that are not found add nothing, but their separating blanks remain.
  std::string s = data::TJUVConnection::TipoBancoToStr(tipo) + " " + parametro({"User_Name"});
  if (tipo != TTipoBanco::tbInterbase) s += " " + parametro({"Server", "HostName", "DataSource"});
  return s + " " + parametro({"Database"});
}

void ExecutaCalculadoraMaterial(const std::string&, const std::string&) {}
void CadastroPadrao(const std::string&, const std::string&) {}

}  // namespace vyn::util
