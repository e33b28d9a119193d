// The "followup" handler against a plant database, with what it sends seen
// on a real broker: which key opens which orders, what hides a row, the
// processes' status, and the plain JSON answers read back as peers do.
#include "handlers/monitoring/thread_mensagem_followup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/monitoring/supervisor_plant.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

using H = ThreadMensagemFollowUp;
// The handler reacts to this type alone and puts the same type on its answers.
constexpr const char* kTipo = "followup";

// Json sends one request and reads the answer's table, while the other helpers insert the rows a
// test needs. Nothing is seeded for all tests, so each one states every order, client or process
// it expects to see.
class FollowUp : public test::SupervisorPlant {
 protected:
  FollowUp() : SupervisorPlant("followup") {}

  // The answer's table, read from its plain JSON; no columns when empty.
  MemTable Json(const Pedir& p, std::string* mensagem = nullptr) {
    // Each request must give one answer, named after the action with ".result" added and handing
    // back all three parameters unchanged.
    const ProtMsg r = UmaResposta(Executar<H>(kTipo, p), p.acao + ".result");
    EXPECT_EQ(r.Tipo, kTipo);
    EXPECT_EQ(r.IDDestino, test::kSupervisor);
    EXPECT_EQ(r.Parametro1, p.p1);
    EXPECT_EQ(r.Parametro2, p.p2);
    EXPECT_EQ(r.Parametro3, p.p3);
    // The raw text is needed to tell an empty answer from a table without rows, since both would
    // leave the returned table with no rows.
    if (mensagem) *mensagem = r.Mensagem;
    MemTable t;
    if (!r.Mensagem.empty()) VYNFDTransport::OpenDataSetFromString(t, r.Mensagem);
    return t;
  }
  std::vector<int64_t> Ordens(const std::string& chave) { return Inteiros(Json({"listaservico", chave}), "CODIGO"); }

  // An order due in a day, approved, 40 % complete; the setters change that.
  struct OS {
    explicit OS(int c) : codigo(c) {}
    // Each setter assigns and then returns the order itself through the comma operator, so calls
    // can be chained on a temporary. The case table copies the result before that temporary ends.
    OS& Prazo(double dias) { return diasPrazo = dias, *this; }
    OS& Percentual(Value v) { return percentual = std::move(v), *this; }
    OS& Oculta() { return oculta = 1, *this; }
    OS& Aprovado(Value v) { return aprovado = std::move(v), *this; }
    OS& Concluido() { return concluido = 1, *this; }
    OS& Cancelado() { return cancelado = 1, *this; }
    OS& Chave(std::string k) { return chave = std::move(k), *this; }
    OS& SemFiguras() { return figuras = false, *this; }
    int codigo;
    // Days counted from agora_; a negative number makes the order overdue, which does not keep it
    // from being listed.
    double diasPrazo = 1;
    Value percentual = 40.0;
    // An unset Value is stored as NULL. The default order thus has NULL and not 0 for hidden,
    // concluded and cancelled, and the tests expect it to be listed all the same.
    Value oculta, aprovado = 1, concluido, cancelado;
    std::string chave;
    // Distinct from a NULL percentage: false leaves out the TKPI_OS row altogether, while
    // Percentual(Value()) keeps the row with nothing in it.
    bool figuras = true;  // a TKPI_OS row
  };
  void Ordem(const OS& o) {
    Sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_PREVISTA, APROVADO, CONCLUIDO, CANCELADO, "
        "FOLLOWUP_OCULTAR, CHAVE_FOLLOWUP) values (1, :C, :N, 'Eixo', :D, :A, :CO, :CA, :O, :K)",
        {{"C", o.codigo},
         {"N", "OS-" + std::to_string(o.codigo)},
         {"D", Value::FromDateTime(agora_ + o.diasPrazo)},
         {"A", o.aprovado},
         {"CO", o.concluido},
         {"CA", o.cancelado},
         {"O", o.oculta},
         {"K", o.chave.empty() ? Value() : Value(o.chave)}});
    if (o.figuras)
      Sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL) values (1, :C, :P)",
          {{"C", o.codigo}, {"P", o.percentual}});
  }
  // Order `os` came from a quotation of client `cliente` through `modulo`.
  void Cadeia(int os, const char* modulo, int cliente) {
    // Four rows tie an order to a client. For order 101 the GUID {GUID-101} joins the order's
    // request to TSOL_MAX_OS, which leads to quotation 801 and so to its client. In TSOL_MAX_OS
    // the column cod_os holds that quotation's number, not the order's.
    const std::string g = "{GUID-" + std::to_string(os) + "}";
    const data::Params p{{"OS", os}, {"G", g}, {"M", modulo}, {"Q", 700 + os}, {"CL", cliente}, {"LM", g + "LM"}};
    Sql("insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao) "
        "values (1, :OS, 1, :G)",
        p);
    Sql("insert into TSOL_MAX_OS (cod_empresa, codigo, cod_os, guid_pai, modulo_origem, guid_lm) "
        "values (1, :OS, :Q, :G, :M, :LM)",
        p);
    Sql("insert into tsol_max (guid_linha, cod_empresa) values (:G, 1)", p);
    Sql("insert into TORCAMENTO (cod_empresa, codigo, cod_cliente) values (1, :Q, :CL)", p);
  }
  void Cliente(int codigo, const std::string& chave, int empresa = 1) {
    Sql("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, CHAVE_FOLLOWUP) values (:E, :C, 'Cliente', :K)",
        {{"E", empresa}, {"C", codigo}, {"K", chave}});
  }
};

TEST_F(FollowUp, AClientsKeyOpensItsOpenOrdersByDueDateAndNotTheOrdersThatCarryIt) {
  Cliente(20, "CHAVE-A");
  // The same key on a client of another company opens nothing.
  Cliente(21, "CHAVE-B", 2);
  struct Caso {
    OS os;
    const char* modulo;
    int cliente;
    bool listada;
  };
  // The refused orders mostly differ from the default in a single respect, so each shows one rule.
  // Order 112 carries the key itself but belongs to client 22: once a client owns the key, orders
  // carrying it are not added.
  const Caso casos[] = {
      {OS(101).Prazo(5), "P88", 20, true},
      {OS(102).Prazo(-3), "M14", 20, true},
      {OS(103).Prazo(2).Percentual(Value()), "P88", 20, true},  // no percentage: 0 %
      {OS(104).Percentual(100.0), "P88", 20, false},  // complete
      {OS(105).Percentual(99.99), "P88", 20, true},
      {OS(106).Oculta(), "P88", 20, false},
      {OS(107).Aprovado(Value()), "P88", 20, false},
      {OS(108).Concluido(), "P88", 20, false},
      {OS(109).Cancelado(), "P88", 20, false},
      {OS(110), "C10", 20, false},  // another module
      {OS(111), "P88", 22, false},  // another client
      {OS(112).Chave("CHAVE-A"), "P88", 22, false},
  };
  for (const Caso& c : casos) {
    Ordem(c.os);
    Cadeia(c.os.codigo, c.modulo, c.cliente);
  }
  const MemTable t = Json({"listaservico", "CHAVE-A", "x", "y"});
  // By due date in days from now: 102 at -3, 105 at 1, 103 at 2 and 101 at 5.
  EXPECT_EQ(Inteiros(t, "CODIGO"), (std::vector<int64_t>{102, 105, 103, 101}));
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"CODIGO", "N_OS", "TITULO", "DT_PREVISTA", "PCP_SERV_PERCENTUAL"}));
  EXPECT_EQ(t.Get(0, "N_OS").AsString(), "OS-102");
  // Order 103 passes the filter as 0 % complete, yet its missing percentage is answered as NULL
  // and not as 0.
  EXPECT_TRUE(t.Get(2, "PCP_SERV_PERCENTUAL").IsNull());
  EXPECT_DOUBLE_EQ(t.Get(1, "PCP_SERV_PERCENTUAL").AsFloat(), 99.99);
}

TEST_F(FollowUp, AnOrdersKeyAlsoListsCompleteOrdersNotYetConcludedInCodeOrder) {
  // The client's key differs from the one asked for, so the search falls to the keys on the orders
  // themselves.
  Cliente(20, "OUTRA");
  Ordem(OS(203).Percentual(100.0).Chave("K-1"));
  Ordem(OS(201).Prazo(9).Chave("K-1"));
  Ordem(OS(202).Prazo(-9).Chave("K-1").SemFiguras());
  Ordem(OS(204).Oculta().Chave("K-1"));
  Ordem(OS(205).Concluido().Chave("K-1"));
  Ordem(OS(206).Aprovado(0).Chave("K-1"));
  Ordem(OS(207).Chave("k-1"));
  // By due date this would be 202, 203, 201, so the result proves the order by code. Order 203 is
  // listed although 100 % complete and 202 without any figures; 207 stays out because the key's
  // case counts.
  EXPECT_EQ(Ordens("K-1"), (std::vector<int64_t>{201, 202, 203}));
}

TEST_F(FollowUp, AKeyThatOpensNothingIsAnsweredWithAnEmptyText) {
  Ordem(OS(301).Chave("K-3"));
  // The last key ends in a blank that order 301's key lacks: keys are compared as sent, without
  // trimming.
  for (const char* chave : {"", "NADA", "K-3 "}) {
    SCOPED_TRACE(chave);
    // Starts as "?" so that the check passes only if the answer really set the text to empty.
    std::string mensagem = "?";
    Json({"listaservico", chave}, &mensagem);
    EXPECT_EQ(mensagem, "");
  }
}

TEST_F(FollowUp, SubOrdersOfOneOrderExceptTheHiddenInCodeOrder) {
  struct SubOrdem {
    int os, codigo;
    Value oculta;
    Value percentual;
  };
  // Sub-order 1 is marked 0 and sub-order 3 NULL, and both are shown; only the 1 on sub-order 2
  // hides it. They are inserted out of order so that the sorting by code can be seen.
  const SubOrdem subOrdens[] = {{400, 3, Value(), 75.0}, {400, 1, 0, Value()}, {400, 2, 1, 10.0}, {401, 1, Value(), 5.0}};
  for (const SubOrdem& s : subOrdens) {
    Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, SUBTITULO, DT_PREVISTA, FOLLOWUP_OCULTAR) values "
        "(1, :O, :C, :S, :D, :H)",
        {{"O", s.os}, {"C", s.codigo}, {"S", "Sub " + std::to_string(s.codigo)}, {"D", test::Quando(2024, 4, s.codigo, 8, 0)},
         {"H", s.oculta}});
    // Without a percentage no figures row is written. Such a sub-order is still listed, with NULL,
    // unlike a process without figures.
    if (!s.percentual.IsNull())
      Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL) values (1, :O, :C, :P)",
          {{"O", s.os}, {"C", s.codigo}, {"P", s.percentual}});
  }
  // Company 2 has the same order number.
  Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO) values (2, 400, 9)");
  const MemTable t = Json({"listaos", "", "400"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_OS", "COD_OS_AUX", "SUBTITULO", "DT_PREVISTA", "PCP_OS_PERCENTUAL"}));
  EXPECT_EQ(Inteiros(t, "COD_OS_AUX"), (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(t.Get(0, "PCP_OS_PERCENTUAL").IsNull());
  EXPECT_DOUBLE_EQ(t.Get(1, "PCP_OS_PERCENTUAL").AsFloat(), 75.0);
  EXPECT_EQ(t.Get(1, "SUBTITULO").AsString(), "Sub 3");
  EXPECT_DOUBLE_EQ(t.Get(1, "DT_PREVISTA").AsDateTime(), EncodeDateTime(2024, 4, 3, 8, 0, 0, 0));
  // A code that is no integer reads as order 0.
  std::string mensagem = "?";
  Json({"listaos", "", "quatrocentos"}, &mensagem);
  EXPECT_EQ(mensagem, "");
}

TEST_F(FollowUp, EachProcessGetsItsStatusAndOneWithoutFiguresIsNotListed) {
  struct Processo {
    const char* codigo;
    int seq;
    Value finalizado;
    bool figuras;
    Value primeiro;
    int status;  // -1: not listed
  };
  const Value relatado = test::Quando(2024, 3, 1, 7, 0);
  // The status follows from two fields: unfinished gives 2; finished gives 1 with a first report
  // and 0 without one. P-E has the lowest SEQ and would lead the list if it were not left out for
  // lack of figures.
  const Processo processos[] = {
      {"P-A", 40, 0, true, relatado, 2},       // not finished, whatever its reports
      {"P-B", 10, Value(), true, relatado, 1},  // null finished reads as finished
      {"P-C", 30, 1, true, Value(), 0},
      {"P-D", 20, 1, true, relatado, 1},
      {"P-E", 5, 0, false, Value(), -1},
      {"P-F", 50, 0, true, Value(), 2},
  };
  std::vector<int64_t> esperados;
  for (const Processo& p : processos) {
    // The table's column is DT_INCIO_PREVISTO while the answer names it DT_INICIO_PREVISTO; both
    // spellings must be kept as they are.
    Sql("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SEQ, COD_TP_SERVICO, "
        "TIPOSERVICO, COD_MAQUINA, MAQUINA, DT_INCIO_PREVISTO, FINALIZADO) values "
        "(1, :C, 500, 2, '500/2', :S, 7, 'Torno', 3, 'TORNO 3', :D, :F)",
        {{"C", p.codigo}, {"S", p.seq}, {"D", test::Quando(2024, 3, 10, 6, 30)}, {"F", p.finalizado}});
    if (p.figuras)
      Sql("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_PRIMEIRO_APONT) values "
          "(1, 500, 2, :C, :P)",
          {{"C", p.codigo}, {"P", p.primeiro}});
  }
  const MemTable t = Json({"listapp", "", "500", "2"});
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_OS_COMPLETO", "CODIGO",
                                                  "SEQ", "COD_TP_SERVICO", "TIPOSERVICO", "COD_MAQUINA", "MAQUINA",
                                                  "DT_INICIO_PREVISTO", "COD_STATUS"}));
  EXPECT_EQ(Inteiros(t, "SEQ"), (std::vector<int64_t>{10, 20, 30, 40, 50}));
  // In SEQ order these are P-B, P-D, P-C, P-A and P-F.
  EXPECT_EQ(Inteiros(t, "COD_STATUS"), (std::vector<int64_t>{1, 1, 0, 2, 2}));
  EXPECT_EQ(t.Get(0, "CODIGO").AsString(), "P-B");
  EXPECT_EQ(t.Get(0, "MAQUINA").AsString(), "TORNO 3");
  EXPECT_DOUBLE_EQ(t.Get(0, "DT_INICIO_PREVISTO").AsDateTime(), EncodeDateTime(2024, 3, 10, 6, 30, 0, 0));
  // The defaults (-1) and another sub-order list nothing.
  for (const Pedir& p : {Pedir{"listapp"}, Pedir{"listapp", "", "500", "3"}, Pedir{"listapp", "", "x", "2"}}) {
    std::string mensagem = "?";
    Json(p, &mensagem);
    EXPECT_EQ(mensagem, "");
  }
}

TEST_F(FollowUp, AnotherTipoOrActionIsNotAnsweredAndADatabaseErrorOnlyReachesTheErrorFile) {
  // The action's capital S is enough for it not to be recognised, and nothing at all is sent, not
  // even an empty answer.
  EXPECT_TRUE(Executar<H>(kTipo, {"listaServico", "K"}).empty());
  EXPECT_TRUE(Executar<H>("supervisor.servicos", {"listaservico", "K"}).empty());
  // The process list reads this table, so dropping it makes a valid request fail inside the
  // database.
  Sql("drop table TKPI_PRO_PRO");
  EXPECT_TRUE(Executar<H>(kTipo, {"listapp", "", "1", "1"}).empty());
  // The search is case-sensitive, so the error text must name the table in lower case. The whole
  // file is printed when it does not.
  EXPECT_NE(Erros("TThreadMensagemFollowUp").find("tkpi_pro_pro"), std::string::npos) << Erros("TThreadMensagemFollowUp");
}

}  // namespace
}  // namespace vyn
