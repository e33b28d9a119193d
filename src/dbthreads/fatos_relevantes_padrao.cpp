// The relevant-event kinds: the default configuration row of each and the
// format its events are written with. The texts are the suite's own, typos
// included: other programs show and compare them.
#include "dbthreads/dbthread_utils.h"

namespace vyn::dbthreads {

// The codes run from 1 to 11 in order, so code n sits at index n - 1; keep that when adding a row,
// and raise the array size with it. The number of %s in a format is part of its contract with
// whoever fills it: kinds 1 to 3 take five (machine, Func, PP, OS, hours), 4 and 5 take two
// (machine, hours), 6 to 8 only the machine and 9 to 11 only the service type. Adjacent literals
// join with nothing between them, so the space ending a piece is what separates its last word from
// the next.
const std::array<DefinicaoFatoRelevante, 11> kFatosRelevantes = {{
    {1, "Tempo de setup ultrapassado.",
     "O fato relevante somente será gerado se o tempo de setup ultrapsassar o valor definido no processo(ex. 1 "
     "hora) somado ao tempo(ex 10 minutos). Gerará o fato relevante quando o setup ultrapassar 1:10 conforme "
     "exemplo.",
     "Máq: %s-Func: %s-PP: %s-OS: %s. Tempo do setup ultrapassou o previsto em %s hrs.", "00:30:00", "00:30:00",
     "00:10:00"},
    {2, "Tempo de motivo de parada muito grande.",
     "O fato relevante somente será gerado se o tempo do motivo de parada for maior que o tempo(ex 1 hora) "
     "configurado. Quando o motivo de parada for maior que 1 hora o fato relevante será gerado.",
     "Máq: %s-Func: %s-PP: %s-OS: %s. Motivo de parada está aberto a mais de %s hrs.", "01:00:00", "00:30:00",
     "00:30:00"},
    {3, "Tempo de operação ultrapassado.",
     "O fato relevante somente será gerado se o tempo do processo (ex 10 horas) for ultrapassado pelo tempo "
     "configurado (ex 30 minutos).Gerará o fato relevante quando a operação ultrapassar 10:30 conforme exemplo. ",
     "Máq: %s-Func: %s-PP: %s-OS: %s. Operação está durando mais tempo do que o estimado em mais que %s hrs.",
     "00:30:00", "00:30:00", "00:10:00"},
    {4, "Máquina sensorizada parada sem justificativa por um periodo muito longo.",
     "O fato relevante somente será gerado se o tempo de maquina parada sem motivo for maior que o tempo "
     "configurado.",
     "Máq: %s parada a mais de %s hrs.", "00:10:00", "00:10:00", "00:20:00"},
    {5, "Máquina sensorizada trabalhando sem apontamento.",
     "O fato relevante somente sera gerado se a maquina comecar a trabalhar e o apontamento nao aconteceu pelo "
     "tempo (2 minutos) configurado.",
     "Máq: %s trabalhando sem apontamento a mais que %s hrs.", "00:02:00", "00:10:00", "00:05:00"},
    {6, "Máquina como gargalo.",
     "O fato relevante somente será gerado se uma maquina se econtra como gargalo na fábrica",
     "Máq: %s em gargalo de produção.", "01:00:00", "01:00:00", "00:30:00"},
    {7, "Máquina como previsão de ociosidade.",
     "O fato relevante será gerado se a maquina esta sem operações na fila abaixo do minimo configurado. Poderá "
     "parar por ociosidade.",
     "Máq: %s com previsão de ociosidade.", "01:00:00", "01:00:00", "00:30:00"},
    {8, "Máquina geradora de gargalo.",
     "O fato relevante somente será gerado se a maquina mesmo com operações na fila, estas operações estão "
     "destinadas a maquinas em gargalo.",
     "Máq: %s geradora de gargalo.", "01:00:00", "01:00:00", "00:30:00"},
    {9, "Tipo de serviço como gargalo.",
     "O fato relevante somente sera gerado quando o tipo de serviço estiver em gargalo.",
     "Tipo de serviço %s em gargalo de produção.", "01:00:00", "01:00:00", "00:30:00"},
    {10, "Tipo de serviço como previsão de ociosidade.",
     "O fato relevante somente sera gerado quando o tipo de serviço estiver com previsão de ociosidade.",
     "Tipo de serviço %s com previsão de ociosidade.", "01:00:00", "01:00:00", "00:30:00"},
    {11, "Tipo de serviço como formador de gargalo.",
     "O fato relevante somente sera gerado quando o tipo de serviço estiver com previsão de ociosidade.",
     "Tipo de serviço %s gera gargalo de produção.", "01:00:00", "01:00:00", "00:30:00"},
}};

}  // namespace vyn::dbthreads
