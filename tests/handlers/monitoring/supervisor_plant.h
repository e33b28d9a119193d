#pragma once
// A plant for the supervisor and pool handlers: a fresh database with the
// tables their lists read, a supervisor screen and the processing server as
// peers of the plant's client, the handlers' clock fixed, and helpers that
// seed orders and sub-orders and read the answers back as the peers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/regional.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "support/handler_plant.h"

namespace vyn::test {

constexpr const char* kSupervisor = "SUPERVISOR_PCP01";

class SupervisorPlant : public HandlerPlant {
 protected:
  explicit SupervisorPlant(std::string nome) : HandlerPlant(std::move(nome)) {}

  void SetUp() override {
    CriarPlanta(fixtures_);
    Definir(alias_);
    PastaDeErros(agora_);
    ThreadMensagemCompartilhado::SetClock([agora = agora_] { return agora; });
    Conectar({kSupervisor, Processamento()});
    Enviadas(kSupervisor);  // the client's registration
    spy_.Clear();
  }
  void TearDown() override {
    Encerrar();
    ThreadMensagemCompartilhado::SetClock(nullptr);
  }

  std::string Processamento() const { return alias_ + "_ProcessamentoServer"; }

  struct Pedir {
    Pedir(std::string a, std::string q1 = {}, std::string q2 = {}, std::string q3 = {}, std::string m = {})
        : acao(std::move(a)), p1(std::move(q1)), p2(std::move(q2)), p3(std::move(q3)), mensagem(std::move(m)) {}
    std::string acao, p1, p2, p3, mensagem;
  };
  // Runs handler H on the request and gives what it sent to each peer.
  template <class H>
  std::vector<Enviada> Executar(const std::string& tipo, const Pedir& p) {
    ProtMsg m = Pedido(kSupervisor, tipo, p.acao);
    m.Parametro1 = p.p1;
    m.Parametro2 = p.p2;
    m.Parametro3 = p.p3;
    m.Mensagem = p.mensagem;
    H(Contexto(m)).Execute();
    std::vector<Enviada> out = Enviadas(kSupervisor);
    spy_.Clear();
    return out;
  }
  // The one answer the supervisor got, which must carry `acao`.
  static ProtMsg UmaResposta(const std::vector<Enviada>& enviadas, const std::string& acao) {
    const std::vector<ProtMsg> para = Para(enviadas, kSupervisor);
    EXPECT_EQ(enviadas.size(), para.size()) << "something went to another peer";
    if (para.size() != 1) {
      ADD_FAILURE() << para.size() << " answers to " << acao;
      return {};
    }
    EXPECT_EQ(para[0].Acao, acao);
    return para[0];
  }
  template <class H>
  MemTable Lista(const std::string& tipo, const Pedir& p) {
    const ProtMsg r = UmaResposta(Executar<H>(tipo, p), p.acao + ".result");
    EXPECT_EQ(r.Tipo, tipo);
    EXPECT_EQ(r.IDDestino, kSupervisor);
    return r.Mensagem.empty() ? MemTable() : Tabela(r.Mensagem);
  }

  // The handler's error file of today (the fixed clock's day).
  std::string Erros(const std::string& classe) const {
    return Arquivo(classe + alias_ + "_" + FormatDateTime("yyyymmdd", agora_) + ".txt");
  }

  // Integers of one column, in row order.
  static std::vector<int64_t> Inteiros(const MemTable& t, const std::string& coluna) {
    std::vector<int64_t> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsInteger());
    return out;
  }
  static std::vector<int64_t> Ordenados(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Column names (upper case) and types, in order.
  static std::vector<std::string> Colunas(const MemTable& t) {
    std::vector<std::string> out;
    for (const Column& c : t.Columns()) out.push_back(UpperCase(c.name));
    return out;
  }
  static FieldType Tipo(const MemTable& t, const std::string& coluna) {
    return t.Columns()[t.ColumnIndex(coluna)].type;
  }

  void Sql(const std::string& sql, const data::Params& params = {}) { conn_.Execute(sql, params); }

  // An open order of company `empresa` due at `prevista`, with its figures.
  void Ordem(int codigo, TDateTime prevista, int empresa = 1) {
    Sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, CLIENTE, DT_PREVISTA, APROVADO) values "
        "(:E, :C, :N, :T, 'Metalúrgica Vale do Aço', :D, 1)",
        {{"E", empresa},
         {"C", codigo},
         {"N", "OS-" + std::to_string(codigo)},
         {"T", "Ordem " + std::to_string(codigo)},
         {"D", Value::FromDateTime(prevista)}});
    Sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL, PCP_SERV_HR_RESTANTES, "
        "PCP_SERV_HR_PREVISTA) values (:E, :C, 40, 6, :H)",
        {{"E", empresa}, {"C", codigo}, {"H", static_cast<double>(codigo)}});
  }

  std::vector<const char*> fixtures_;
  TDateTime agora_ = EncodeDateTime(2024, 3, 5, 15, 0, 0, 0);
};

inline Value Quando(int year, int month, int day, int hour, int minute, int second = 0) {
  return Value::FromDateTime(EncodeDateTime(year, month, day, hour, minute, second, 0));
}

// Milliseconds as a fraction of a day.
inline TDateTime Ms(int n) { return n / 86400000.0; }

}  // namespace vyn::test
