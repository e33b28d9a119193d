#pragma once
// The production-report logic: class-wide routines without state. Opening
// and closing reports and finishing processes live in files of their own;
// this header gathers their declarations.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "runtime/juv_objects.h"
#include "core/dataset/mem_table.h"
#include "production/apontamento_tipos.h"
#include "production/bl_apontamento_horas.h"

namespace vyn::data {
class Connection;
}

namespace vyn {

class ClientProtocol;

class BLApontamento {
 public:
  // ---- opening (bl_apontamento_abertura.cpp) ----

  // The report's five additional texts (CAMPO_ADICIONAL_1 to _5).
  using CamposAdc = std::array<std::string, 5>;

  // Open a report: the overloads differ in what the caller knows (company,
  // order and sub-order are taken from the process when not given; the start
  // is now when not given). `pMsgServer` is the plant's client, or null. All
  // return 1 when the open row was written and 0 when its insert failed
  // (recorded in the day's TAPONTA_ABERTO_yyyymmdd.txt of the "Log" folder);
  // other database errors reach the caller.
  static int Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                     const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA, int pCOD_TP_SERVICO,
                     double pQTDE, const CamposAdc& campos, const std::string& pVersao, const std::string& pDebug);
  static int Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                     const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA, int pCOD_TP_SERVICO,
                     double pQTDE, TDateTime pINICIO, const CamposAdc& campos, const std::string& pVersao,
                     const std::string& pDebug);
  static int Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                     const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA, int pCOD_TP_SERVICO,
                     double pQTDE, int pCOD_EMPRESA, int pCOD_OS, int pCOD_OS_AUX, const CamposAdc& campos,
                     const std::string& pVersao, const std::string& pDebug);
  static int Iniciar(data::Connection& pConnection, ClientProtocol* pMsgServer, EOrigemApontamento pOrigem,
                     const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA, int pCOD_TP_SERVICO,
                     double pQTDE, int pCOD_EMPRESA, int pCOD_OS, int pCOD_OS_AUX, TDateTime pINICIO,
                     const CamposAdc& campos, const std::string& pVersao, const std::string& pDebug);
  // Publishes pDebug on "/DEBUGINICIAR", writes the open row with the next
  // number of "TAPONTA_ABERTO", asks for the machine's status refresh and
  // applies the service type's sub-order status.
  static int IniciarCompleto(data::Connection& pConnection, ClientProtocol* pMsgServer,
                             EOrigemApontamento pOrigem, const RApontamento& pAPONTAMENTO,
                             const std::string& pDebug);
  // "apontamento.maquina"/"atualizar" to the server's own client, for the
  // watchers of the machine in the client's holding.
  static void AtualizarStatusMaquina(ClientProtocol* pMsgServer, int pCodMaquina);
  // Copy the values of `client`'s row `row` into the open rows with that
  // code (or of that process, machine and employee), for each column of
  // `client` that the open row also has.
  static void Atualizar(data::Connection& pConnection, int pCODIGO, const MemTable& client, size_t row = 0);
  static void Atualizar(data::Connection& pConnection, const std::string& pCOD_PROCESSO, int pCOD_MAQUINA,
                        int pCOD_FUNCIONARIO, const MemTable& client, size_t row = 0);
  // The local time the routines use (tests fix it); Now() when empty.
  static void SetClock(std::function<TDateTime()> clock);
  static TDateTime Agora();

  // ---- closing (bl_apontamento_fechamento.cpp) ----

  // The processes of the caller's request; their piece values (-1 for none)
  // go to the records of a group close.
  using Processos = std::vector<JUVObjects::ProcessoProdutivo>;

  // Closes the open report of the process, employee and machine, or the
  // machine's whole group when the machine runs several services at once
  // (or the group `pCodApontamentosSimultaneos` lists, "12|13|"). A
  // pDataFim of 0 is now. Every record, realised hour and deletion of one
  // call commits together; a failure leaves the open rows as they were and
  // throws "FecharTodos Error Trace: <step> Excpetion:<reason>". Nothing
  // happens when another close already took the reports. `pMsgServer` may
  // be null (no status refresh); `pLog` is the caller's diagnostic trail.
  static void FecharTodos(data::Connection& pConnection, ClientProtocol* pMsgServer,
                          const std::string& pProcessoProdutivo, int pCodFuncionario, int pCodMaquina,
                          TDateTime pDataFim, int pQtdePecas, const std::string& pCodApontamentosSimultaneos,
                          int pConforme, int pNaoConforme, int pCodConforme, const CamposAdc& campos,
                          const std::string& pVersao, const std::string& pLog, const Processos& pProcessos = {});
  // Closes the machine's first open report (of the process, when given) as
  // FecharTodos does; true when it was a setup. pDataHoraFechamento <= 0 is
  // now.
  static bool FecharPorMaquinaProcesso(data::Connection& pConnection, ClientProtocol* pMsgServer, int pCOD_MAQUINA,
                                       const std::string& pCOD_PROCESSO, int pConforme, int pNaoConforme,
                                       int pCodConforme, const CamposAdc& campos, const std::string& pVersao,
                                       const std::string& pLog, TDateTime pDataHoraFechamento,
                                       const Processos& pProcessos = {});
  // Closes one open report by its code; the new TCTRL_PH code.
  static int FecharJUV(data::Connection& pConnection, ClientProtocol* pMsgServer, int pCOD_APONTAMENTO,
                       const std::string& pCOD_PROCESSO, int pCOD_FUNCIONARIO, int pCOD_MAQUINA, TDateTime pDataFim,
                       double pQtde, const std::string& pCodApontamentosSimultaneos);

  // Hours as hours:minutes:seconds, the hours with at least two digits
  // (25.5 gives "25:30:00").
  static std::string HorasParaTexto(double hours);
  // The parts between separators, at most `max` ("12|13|" gives 12 and 13;
  // "12||13" gives 12, "" and 13).
  static std::vector<std::string> QuebrarLista(const std::string& text, char separator, size_t max);

  // ---- break deduction and report hours (bl_apontamento_horas.cpp) ----

  // The employee's six break windows: those of the employee's shift
  // (TTURNOS through TFUNCION.COD_TURNO), each replaced by the employee's
  // own window where the employee's start is filled in. Without either a
  // window is 00:00 to 00:00. Database errors reach the caller.
  static void DefineParadas(data::Connection& connection, int codEmpresa, int codFuncionario,
                            ParadasDia& out);

  // Hours from (date part of pDataInicial + time of day of pHoraInicial) to
  // (date part of pDataFinal + time of day of pHoraFinal), to the second,
  // times pQtdePecas / pQtdeTotalPecas (a 0 in either counts as 1), kept to
  // four decimals with halves to even.
  static double HorasApontamento(TDateTime pDataInicial, TDateTime pHoraInicial,
                                 TDateTime pDataFinal, TDateTime pHoraFinal, double pQtdePecas,
                                 double pQtdeTotalPecas);

  // Weighted hours of one break window inside a report, once for every
  // calendar day the report covers: the sum of the days' rounded shares. A
  // window whose end is before its start runs across midnight: each day
  // counts its part before midnight and its part after.
  static double ParadaApontamento(TDateTime pDataInicialApontamento,
                                  TDateTime pHoraInicialApontamento,
                                  TDateTime pDataFinalApontamento,
                                  TDateTime pHoraFinalApontamento, TDateTime pParadaInicio,
                                  TDateTime pParadaFim, double pQtdePecas,
                                  double pQtdeTotalPecas);

  // ---- finishing (bl_apontamento_finaliza.cpp) ----

  // The process is marked finished; when it was the last unfinished one of
  // its sub-order, the sub-order takes the configured concluded status; the
  // order's indicators are asked to be recalculated. Errors reach the caller
  // with the texts the terminals show.
  static void Finaliza(data::Connection& pConnection, const std::string& pCOD_PROCESSO);

 private:
  struct Pecas {
    int conforme = -1, naoConforme = -1, codConforme = -1;
  };
  // An open report or a record: (COD_EMPRESA, CODIGO).
  struct Chave {
    int64_t empresa = 0, codigo = 0;
  };
  // `antesDasHoras`, when given, runs in a single close after the record is
  // written and before the realised hours, whose sub-order lock is then
  // held for fewer statements (the caller's delete of the open row).
  static int FecharApontamento(data::Connection& pConnection, const Chave& aberto, const std::string& pCodProcesso,
                               int pCodFuncionario, int pCodMaquina, TDateTime pDataFim, double pQtde,
                               const std::string& pCodApontamentosSimultaneos, const Pecas& pecas,
                               const CamposAdc& campos, const std::string& pVersao,
                               const std::function<void()>& antesDasHoras = {});
  static int InserirCtrlPH(data::Connection& pConnection, const MemTable& row, const Pecas& pecas,
                           const CamposAdc& campos, const std::string& pCodApontamentosSimultaneos,
                           const std::string& pVersao);
  static void AtualizarHorasRealizadas(data::Connection& pConnection, int pCodEmpresa,
                                       const std::string& pCodProcesso, int pCodTpMaquina, double pTotalHs,
                                       double pTotalHsParada);
  static void MarcarSimultaneos(data::Connection& pConnection, const std::vector<Chave>& registros);
  static void ExcluirAberto(data::Connection& pConnection, const Chave& aberto);
  static void ExcluirAbertos(data::Connection& pConnection, const std::vector<Chave>& abertos);
  // Removes an open row without a company, with a log line naming it.
  static void ExcluirSemEmpresa(data::Connection& pConnection, const Value& codigo, const std::string& pCodProcesso,
                                const Value& pCodFuncionario, const Value& pCodMaquina);
  static double ValorHora(data::Connection& pConnection, int pCodEmpresa, int pCodTpMaquina, int pCodTabela);
  static int TipoServicoProcesso(data::Connection& pConnection, int pCodEmpresa, const std::string& pCodProcesso);
  static bool EhSetup(data::Connection& pConnection, int pCodTpMaquina);
  // A group member's piece values: its entry of the caller's list, else
  // none (-1) when the list is empty or ends with an entry without values,
  // else "Processo não encontrado!".
  static Pecas PecasDoProcesso(const Processos& processos, const std::string& codProcesso);
  static const JUVObjects::ProcessoProdutivo* EntradaDoProcesso(const Processos& processos,
                                                                const std::string& codProcesso);
  static Pecas PecasSemEntrada(const Processos& processos);
  static void LimparAbertosSemEmpresa(data::Connection& pConnection, const std::string& pCodProcesso,
                                      int pCodFuncionario, int pCodMaquina);
  // What one close of FecharTodos works from; the references outlive it.
  struct Fechamento {
    const std::string& processoProdutivo;
    int codFuncionario;
    int codMaquina;
    TDateTime fim;
    int qtdePecas;
    const std::string& codApontamentosSimultaneos;  // the caller's group list, "" for none
    Pecas pecas;                                    // of a single report
    const CamposAdc& campos;
    const std::string& versao;
    const Processos& processos;
    const std::vector<Chave>& candidatos;  // the caller's reports seen free
  };
  // The steps of FecharReservados, one per error step (bl_apontamento_fechamento.cpp).
  class Reservados;
  // What FecharTodos does once the transaction is open; true when a status
  // refresh is due after the commit.
  static bool FecharReservados(data::Connection& pConnection, const Fechamento& fechamento, std::string& step);

  static void LimparIndicadorOS(data::Connection& pConnection, int pCodEmpresa, int pCodOS);
  static void MudarStatusOS(data::Connection& pConnection, int pCodEmpresa, const std::string& pCodProcesso,
                            int pCodOS, int pCodOSAux, int pCodTpServico);
};

}  // namespace vyn
