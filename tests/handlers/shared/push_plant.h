/*
 * Seeds a fresh database with two contrasting machines, so that tests deriving from the fixture
 * start from known tasks, sensors and open reports. The base fixture creates the database and
 * fixes the clock, then the inserts run one by one over its connection. Rows are tied together by
 * repeated codes: machine, process, order and sensor identifiers in one insert are used again in
 * the later ones. Changing a code or a quantity in one place therefore means changing it in the
 * others.
 */
#pragma once
// A plant for the push tests: a lathe that runs one service at a time with a
// queue of three tasks behind the one in progress, and a welding bench that
// runs two services at once.
#include <string>

#include "handlers/shared/plant_database.h"

namespace vyn::test {

// The open reports of the bench start at 08:00 and 09:00 on 2024-03-05, which is 7 and 6 hours
// before the 15:00 the base fixture's clock gives.
class PushPlant : public PlantDatabase {
 protected:
  // These two match the CODIGO values written as literals in the TMAQUINA insert and repeated as
  // COD_MAQUINA below; the SQL does not use the constants, so both must change together.
  static constexpr int kTorno = 1;
  static constexpr int kSolda = 2;

  void SetUp() override {
    // Must come first: it creates the database and opens the connection that Run uses.
    PlantDatabase::SetUp();
    // Planned hours appear twice and agree: P1 has 2.5 in TPRO_PRO and '2:30:00' in its task, P2
    // 0.75 and '0:45:00', P3 0.1 and '0:06:00'. The lathe has three tasks with SEQUENCIA 1 to 3
    // but a CONNECT_LIMITE_OP_DISPONI of 2, while the bench's 20 is far above its tasks. Code 9 is
    // both COD_MOT_PAR_SETUP and the 'Setup' type that S2 carries. 'S1' names the lathe's sensor
    // and also a process of the bench; the two are unrelated.
    for (const char* sql : {
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, "
             "SENSORIZADA, IDVYN_SENSOR, CONNECT_LIMITE_OP_DISPONI) values "
             "(1, 1, 'Torno CNC', 1, 0, 1, 'S1', 2), (1, 2, 'Solda MIG', 4, 1, 0, null, 20)",
             "insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) values (1, 9)",
             "insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, QTDE_OP_FILA, GARGALO) values (1, 1, 3, 1), "
             "(1, 2, 1, 0)",
             "insert into TSENSOR (CODIGO, IDVYN, ULTIMO_REG_OPERACAO) values (10, 'S1', 'Trabalhando')",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO) values (1, 4, 'Soldagem'), (1, 9, 'Setup')",
             "insert into TOS (COD_EMPRESA, CODIGO, TITULO) values (1, 100, 'Eixo'), (1, 200, 'Flange')",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, "
             "REVISAO_DESENHO, POSICAO_DESENHO) values (1, 100, 1, '100-1', 'Eixo', 'D-9', 'A', '1'), "
             "(1, 200, 1, '200-1', 'Flange', null, null, null)",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, TRAVAR_MAQUINA, COD_MAQUINA) values "
             "(1, 'P0', 1, 0, null), (1, 'P1', 2.5, 0, null), (1, 'P2', 0.75, 0, null), (1, 'P3', 0.1, 0, null), "
             "(1, 'S1', 1, 1, 2), (1, 'S2', 1, 0, null), (1, 'S3', 2, 0, null)",
             "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, SEQ_OPERACAO, "
             "NOME_OPERACAO, NOME_MAQUINA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS, TITULO, "
             "COD_TP_SERVICO, TIPO_SERVICO, REVISAO_DESENHO, TEMPO_SETUP_TIME, ESTIMATIVA_TIME_UNI, "
             "TOTAL_HRS_TIME, NOME_MAQ_PP_ANTERIOR, DT_CONCLU_PP_ANTERIOR) values "
             "(1, 10, 1, 'P0', 0, 1, 'Tornear', 'Torno CNC', 100, 1, '100-1', 'Eixo', 1, 'Eixo', 1, 'Torneamento', "
             "'A', '1899-12-30 00:30', '0:10:00', '1:00:00', null, null), "
             "(1, 11, 1, 'P1', 1, 2, 'Facear', 'Torno CNC', 100, 1, '100-1', 'Eixo', 2, 'Eixo', 1, 'Torneamento', "
             "'A', null, null, '2:30:00', null, null), "
             "(1, 12, 1, 'P2', 2, 3, 'Roscar', 'Torno CNC', 200, 1, '200-1', 'Flange', 3, 'Flange', 1, "
             "'Torneamento', null, null, null, '0:45:00', null, null), "
             "(1, 13, 1, 'P3', 3, 4, 'Chanfrar', 'Torno CNC', 200, 1, '200-1', 'Flange', 4, 'Flange', 1, "
             "'Torneamento', null, null, null, '0:06:00', null, null), "
             "(1, 20, 2, 'S1', 0, 7, 'Soldar', 'Solda MIG', 100, 1, '100-1', 'Eixo', 5, 'Eixo', 4, 'Soldagem', "
             "'A', null, null, null, null, null), "
             "(1, 21, 2, 'S2', 0, 8, 'Preparar', 'Solda MIG', 200, 1, '200-1', 'Flange', 2, 'Flange', 9, 'Setup', "
             "null, null, null, null, 'Torno CNC', '2024-03-04 10:30'), "
             "(1, 22, 2, 'S3', 1, 9, 'Ponteado', 'Solda MIG', 200, 1, '200-1', 'Flange', 2, 'Flange', 4, "
             "'Soldagem', null, null, null, '2:00:00', null, null)",
             // The bench's two services in execution.
             "insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_TP_MAQUINA, "
             "TP_MAQUINA, MAQUINA, COD_BARR, QTDE, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, "
             "POSICAO_DESENHO, MOTIVO_PARADA, COD_FUNCIONARIO, FUNCIONARIO, DATA, INICIO) values "
             "(1, 1, 0, 2, 4, 'Soldagem', 'Solda MIG', 'S1', 5, 100, 1, '100-1', 'Eixo', 'D-9', '1', 0, 3, "
             "'Zé', '2024-03-05', '1899-12-30 08:00'), "
             "(1, 2, 0, 2, 9, 'Setup', 'Solda MIG', 'S2', 2, 200, 1, '200-1', 'Flange', null, null, 1, 3, "
             "'Zé', '2024-03-05', '1899-12-30 09:00')",
         })
      Run(sql);
  }
};

}  // namespace vyn::test
