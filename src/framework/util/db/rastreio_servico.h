#pragma once
// Service-order tracing: for every requisition need of an order, what the
// requested quantity is produced for (a quotation, another order, or stock).
// The statements and the layout are shared by the framework's routine and
// the service-order logic of the handlers.
#include <cstdint>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "core/dataset/mem_table.h"
#include "framework/util/retorno_padrao.h"

namespace vyn::data {
class TJUVConnection;
}

namespace vyn::util {

struct CampoRastreio {
  const char* nome;
  FieldType tipo;
  int32_t tamanho;
  const char* rotulo;  // "" : no display label
};

// The 36 fields in their order; the service-order logic's layout is the
// first 35 (it has no `obs_para_producao`).
const std::vector<CampoRastreio>& CamposRastreioServico();
// The layout, empty, with its display labels: the first `quantos` fields.
MemTable LayoutRastreioServico(size_t quantos);

// The needs of the order (:COD_EMPRESA, :COD_OS; NULL for both selects
// nothing) from quotations ("P88"), from orders ("M14") and from stock.
std::string SQLRastreioOrcamento();
std::string SQLRastreioServico();
std::string SQLRastreioEstoque();

// A query value in the target column's type; NULL stays NULL and a date of
// value 0 is no date.
Value ValorRastreio(const Column& destino, const Value& valor);

// Lays the client dataset out (36 fields) and fills it: quotation, service,
// stock lines, each step only after the previous one succeeded. A failing
// query keeps the rows appended before it and answers Result false with
// "Erro ao realizar rastreio de serviço. Mensagem: " + the reason.
TRetornoPadrao RastreioServico(data::TJUVConnection& pConnection, int pCodEmpresa, int pCodOS,
                               DataSet* pClientServicoRastreio);

}  // namespace vyn::util
