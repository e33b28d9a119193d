// The relevant-event handler handed a relevant-event thread: terminal calls
// go to the thread's insert with the terminal's fields and nothing goes to
// the processing server; the insert's error ends the job with an error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/fato_relevante.h"
#include "handlers/terminal/thread_mensagem_fatos_relevantes.h"
#include "runtime/db_threads.h"
#include "support/handler_plant.h"

namespace vyn {
namespace {

constexpr const char* kTerminal = "VYNCONNECT_TERM1";

// Takes the place of the database thread and keeps each event in memory. With `erro` set it throws
// before storing, so a failed insert leaves `inseridos` empty.
class ThreadFatosFalsa : public DBThreadFatosRelevantes {
 public:
  std::string InserirFatoRelevante(TFatoRelevante& fato) override {
    if (!erro.empty()) throw std::runtime_error(erro);
    inseridos.push_back(fato);
    return fato.CODIGO;
  }
  std::vector<TFatoRelevante> inseridos;
  std::string erro;
};

class FatosHandlerComThread : public test::HandlerPlant {
 protected:
  FatosHandlerComThread() : HandlerPlant("fatosthr") {}
  void SetUp() override {
    CriarPlanta();
    // The nickname here and the machine name below are what the handler needs to build the event's
    // description. Their codes match the parameters that Executar sends.
    conn_.Execute("insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME) values"
                  " (1, 801, 'B801', 'JOAO', 'Joao da Silva')");
    conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 803, 'PRENSA 01')");
    Definir(alias_);
    // Fixes the date of the error log, so its file name ends in 20240213 on whatever day the test
    // runs.
    PastaDeErros(EncodeDateTime(2024, 2, 13, 10, 0, 0, 0));
    Conectar({kTerminal, alias_ + "_ProcessamentoServer"});
  }
  void TearDown() override { Encerrar(); }
  void Executar(const std::string& acao) {
    ProtMsg m = Pedido(kTerminal, "fatos.relevantes", acao);
    m.Parametro1 = "803";
    m.Parametro2 = "801";
    id_ = m.ID;
    // The handler gets a plain pointer to the fixture's thread, which stays the owner. Execute is
    // called directly, and the tests look at the results as soon as it returns.
    ThreadMensagemFatosRelevantes(Contexto(m), &thread_).Execute();
  }

  ThreadFatosFalsa thread_;
  std::string id_;
};

TEST_F(FatosHandlerComThread, CallIsWrittenThroughTheThreadAndNotForwarded) {
  Executar("chamar.supervisor");
  ASSERT_EQ(thread_.inseridos.size(), 1u);
  const TFatoRelevante& f = thread_.inseridos[0];
  // The message's own ID becomes the event's code, which ties the stored event to the request.
  EXPECT_EQ(f.CODIGO, id_);
  EXPECT_EQ(f.COD_EMPRESA, 1);
  EXPECT_EQ(f.AREA, "M44");
  EXPECT_EQ(f.GRAVIDADE, 5);
  EXPECT_EQ(f.CONTROLE1, "0");
  EXPECT_EQ(f.CONTROLE2, "FUNCIONARIO");
  EXPECT_EQ(f.CONTROLE3, "801");
  EXPECT_EQ(f.COD_MAQUINA, 803);
  // The text joins the machine's name and the employee's nickname, not the full name "Joao da
  // Silva".
  EXPECT_EQ(f.DESCRICAO, "PRENSA 01 - JOAO - CHAMANDO SUPERVISOR!");
  EXPECT_TRUE(Para(Enviadas(kTerminal), alias_ + "_ProcessamentoServer").empty());
}

TEST_F(FatosHandlerComThread, FailingInsertEndsTheJobWithItsError) {
  thread_.erro = "insert failed: no CONTROLE5";
  Executar("chamar.supervisor");
  // Executar returned normally, so the handler caught the exception itself. The error file is
  // where the insert's message can be found.
  const std::string erros = Arquivo("TThreadMensagemFatosRelevantes" + alias_ + "_20240213.txt");
  EXPECT_NE(erros.find("insert failed: no CONTROLE5"), std::string::npos) << erros;
  // A failed insert does not fall back to forwarding the call to the processing server.
  EXPECT_TRUE(Para(Enviadas(kTerminal), alias_ + "_ProcessamentoServer").empty());
}

}  // namespace
}  // namespace vyn
