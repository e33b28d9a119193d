#pragma once
// The relevant-event thread: at each interval it looks at the shop floor of
// company 1 and writes relevant events into TFATOS_RELEVANTES: setups, stops
// and operations that last too long (types 1 to 3), sensor-equipped machines
// standing still or working without a report (4, 5), and machines or service
// types flagged as bottlenecks, heading for idleness or feeding bottlenecks
// (6 to 11). Each event is announced to the company's server as
// "fatos.relevantes"/"alerta". TCFG_FATOS_RELEVANTES says per type whether it
// is active and how often it may be tested and repeated; a missing row gets
// its default. Before the analyses the table is cut to its 4000 newest rows
// once it holds 15000 or more (over every company).
//
// InserirFatoRelevante may be called from any thread: it borrows a pooled
// connection of its own and raises its error to the caller.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/fato_relevante.h"
#include "core/dataset/mem_table.h"
#include "core/types.h"
#include "dbthreads/db_thread.h"

namespace vyn::dbthreads {

// One row of the last-checks table: when a test of the type on the subject
// was last let through.
struct UltimaVerificacao {
  int codFatoRelevante = 0;
  int codMaquina = 0;
  int codTpServico = 0;
  TDateTime data = 0;
};

class DBThreadFatosRelevantes : public DBMsgThread, public virtual ::vyn::DBThreadFatosRelevantes {
 public:
  // Opens the connection, loads the shift calendar and the configuration of
  // company 1; an interval that is no time fails the construction.
  DBThreadFatosRelevantes(std::string connectionDef, std::string intervaloExecucao, std::shared_ptr<ListaLog> log,
                          std::shared_ptr<ClientProtocol> cliente, bool integracao, std::string chaveEmpresa,
                          Relogio relogio = {});
  ~DBThreadFatosRelevantes() override;

  const std::vector<TurnoMaquina>& ListaTurnos() const { return turnos_; }
  std::string ChaveEmpresa() const;
  void SetChaveEmpresa(std::string chave);

  // Writes the event (a blank CODIGO gets a new one, stored into it) and
  // returns its CODIGO; a failure is logged and raised.
  std::string InserirFatoRelevante(TFatoRelevante& fato) override;
  // An event of company 1, area "Produção", CONTROLE1 the type.
  std::string InserirFatoRelevante(int pCodFatoRelevante, const std::string& pNomeMaquina,
                                   const std::string& pDescricao, int pCodMaquina, int pGravidade,
                                   TDateTime pDataHora, const std::string& pControle2 = "",
                                   const std::string& pControle3 = "", const std::string& pControle4 = "",
                                   const std::string& pControle5 = "");

  // One generation pass on the thread's connection (the loop's body).
  void GerarFatosRelevantes();
  // The last-checks rows, in the order they were added.
  std::vector<UltimaVerificacao> UltimasVerificacoes() const;

 protected:
  void Execute() override;

 private:
  // The subject of a test: a machine (types 1 to 8) or a service type.
  struct Sujeito {
    int codigo = 0;
    std::string nome;
    bool tipoServico = false;
  };
  // What one generated event carries besides its type and message.
  struct Evento {
    int tipo = 0;
    std::string mensagem;
    TDateTime duracao = 0;
    bool testaDuracao = false;
    std::string parametro1 = "0";
    std::string parametro2;
    std::string parametro3;
  };

  void CarregarCfgFatosRelevantes(int pCodEmpresa);
  bool ObterCfgFatoRelevante(int pCodigo, CfgFatoRelevante& pCfg);
  void ApagarFatosRelevantesAntigos();
  void AnalisarMaquinas();
  void AnalisarTiposServico();
  template <class F>
  void Testar(const char* anuncio, const std::string& erro, F teste);
  void VerificarTempoOperacao(int pCodMaquina);
  void VerificarMaquinaParadaSemPP(int pCodMaquina);
  void VerificarMaquinaTrabalhandoSemPP(int pCodMaquina);
  void VerificarGargalo(const Sujeito& s, bool pGargalo, bool pPrevisaoOciosidade, bool pFormadorGargalo);
  bool VerificacaoLiberada(int pCodFatoRelevante, int pCodigo, bool pTipoServico);
  bool TempoUltrapassado(int pCodFatoRelevante, TDateTime pDuracao);
  bool ReenvioLiberado(int pCodFatoRelevante, int pCodMaquina, TDateTime pIntervaloReenvio);
  void GerarFatoRelevante(const Sujeito& s, const Evento& e);
  std::string Inserir(data::Connection& c, TFatoRelevante& fato);
  void EnviarAlerta(const std::string& pCodigoFato, const std::string& pParametro1, const std::string& pParametro2,
                    const std::string& pParametro3);

  std::vector<TurnoMaquina> turnos_;
  std::mutex cfgMutex_;
  std::vector<CfgFatoRelevante> cfg_;
  std::vector<UltimaVerificacao> ultimas_;  // under the unit lock
  mutable std::mutex chaveMutex_;
  std::string chaveEmpresa_;
};

}  // namespace vyn::dbthreads
