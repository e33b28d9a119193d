#pragma once
// The two tables a sub-order's material list travels in: the materials and
// where each came from (ThreadMensagemCompartilhado::GetListaMaterialJUV5).
#include "core/dataset/mem_table.h"

namespace vyn::material {

// ID, TIPO ("MAT" purchased, "IND" for industrialisation), COD_EMPRESA,
// COD_OS, COD_OS_AUX, PRODUTO_CODIGO, PRODUTO_INTERNO, PRODUTO_NOME, QTDE,
// LINHA_01..LINHA_04 (500 characters).
MemTable CriarTabelaMaterial();
// ID_MATERIAL (the material's ID), COD_EMPRESA, COD_OS, COD_OS_AUX, TIPO
// ("SOL", "COT", "ORD", "ENT", "SAI"), NUMERO, DATA, QTDE, LINHA_01..LINHA_04.
MemTable CriarTabelaRastreio();

}  // namespace vyn::material
