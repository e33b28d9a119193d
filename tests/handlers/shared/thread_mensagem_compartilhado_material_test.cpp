// A sub-order's materials and their tracking, read from a plant database:
// which materials are listed, their display lines, and the purchase and
// invoice chains appended depth first.
#include "handlers/shared/thread_mensagem_compartilhado_material.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

// Each test runs on a fresh database in the shared cluster and fills it with plain inserts. Listar
// then calls the code under test for one sub-order and leaves its two results in material_ and
// rastreio_, which the checks read directly or through Linhas and Trilha. The sub-order looked at
// is 1/100/2: company 1, order 100, sub-order 2. Rows of another company or sub-order are there to
// be left out.
class MaterialList : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::FreshDatabase(test::SharedCluster(), "mat");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
  }
  void Run(const std::string& sql) { conn_.Execute(sql); }

  // A purchased material of sub-order 1/100/2.
  void Comprado(int produto, const std::string& interno, const std::string& nome, int naoExibir = 0) {
    // The quantities 10.5, 2 and 3 are fixed because the display test expects them back as
    // 10,5000, 2,0000 and 3,0000. Changing them here changes the lines expected there.
    conn_.Execute(
        "insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE, QTDE_UN,"
        " QTDE_ENTREGUE, DESCRICAO_FORMATO, NAO_EXIBIR_P_OPERADOR) values (1, 100, 2, :P, :I, :N, 10.5, 2, 3,"
        " 'Chapa 3 mm', :X)",
        {{"P", produto}, {"I", interno}, {"N", nome}, {"X", naoExibir}});
  }
  void Listar(int os = 100, int osAux = 2) {
    // Both tables are made anew, so a second call in the same test starts from empty results and
    // its row counts do not include the rows of the call before.
    material_ = material::CriarTabelaMaterial();
    rastreio_ = material::CriarTabelaRastreio();
    // The call answers with a text, and the runs here expect it empty. EXPECT instead of ASSERT
    // lets the test go on, so its row checks still report what was filled in.
    EXPECT_EQ(TMC::GetListaMaterialJUV5(conn_, material_, rastreio_, 1, os, osAux), "");
  }
  // "TIPO NUMERO" of every tracking row, in order.
  std::vector<std::string> Trilha() const {
    // Kind and number are joined into one text, so a single vector comparison checks which rows
    // came and also their order, which is what shows the depth-first walk.
    std::vector<std::string> out;
    for (size_t r = 0; r < rastreio_.RowCount(); ++r)
      out.push_back(rastreio_.Get(r, "TIPO").AsString() + " " + rastreio_.Get(r, "NUMERO").AsString());
    return out;
  }
  std::vector<std::string> Linhas(const MemTable& t, size_t r) const {
    return {t.Get(r, "LINHA_01").AsString(), t.Get(r, "LINHA_02").AsString(), t.Get(r, "LINHA_03").AsString(),
            t.Get(r, "LINHA_04").AsString()};
  }

  // Request 12 of product 7 for the sub-order, quoted twice (30, 31), one
  // order 40 and its receipt 50.
  void CadeiaDeCompra() {
    Run("insert into TSOL_MAT (COD_EMPRESA, CODIGO) values (1, 12)");
    Run("insert into TSOL_MAX (GUID_LINHA, COD_EMPRESA, COD_SOLICITACAO, COD_PRODUTO, DT_SOLICITACAO, SOLICITANTE)"
        " values ('S1', 1, 12, 7, '2024-03-01 09:30', 'Ana')");
    // Request line S1 is shared by two sub-orders, 5 for 100/2 and 9 for 100/3. The tracking row
    // has to show 5,00: neither the other share nor the sum of 14.
    Run("insert into TSOL_MAX_OS (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, GUID_PAI, QTDE) values"
        " (1, 1, 100, 2, 'S1', 5), (1, 2, 100, 3, 'S1', 9)");
    Run("insert into TCOTACAO (COD_EMPRESA, CODIGO, DATA) values (1, 30, '2024-03-02'), (1, 31, '2024-03-04')");
    Run("insert into TCOT_AUX (GUID_LINHA, COD_EMPRESA, COD_COTACAO, COD_PRODUTO, USUARIO) values"
        " ('C1', 1, 30, 7, 'Beto'), ('C2', 1, 31, 7, 'Bia')");
    // Both quotations point back to request 12, so the request has two branches below it.
    Run("insert into TCOT_AUX_OS (GUID_PAI, COD_EMPRESA, COD_SOLICITACAO, COD_OS, COD_OS_AUX, QTDE) values"
        " ('C1', 1, 12, 100, 2, 5), ('C2', 1, 12, 100, 2, 5)");
    Run("insert into TORD_COM (COD_EMPRESA, CODIGO, DATA, DT_PREVISTA_ENTREGA, FORNECEDOR) values"
        " (1, 40, '2024-03-05', '2024-03-10', 'Aços Paulista')");
    Run("insert into TORD_AUX (GUID_LINHA, COD_EMPRESA, COD_ORD_COMPRA, COD_PRODUTO, USUARIO) values"
        " ('O1', 1, 40, 7, 'Caio')");
    // The order is tied to request 12 and names no quotation. That is why order 40 and its receipt
    // are expected under quotation 30 and again under 31.
    Run("insert into TORD_AUX_OS (GUID_PAI, COD_EMPRESA, COD_SOLICITACAO, COD_OS, COD_OS_AUX, QTDE) values"
        " ('O1', 1, 12, 100, 2, 5)");
    // CLI_FOR 1 selects the FORNECEDOR name. CLIENTE holds a text that would show up in the first
    // line if the wrong column were read.
    Run("insert into TCOMPRAS (COD_EMPRESA, CODIGO, DT_RECEBIMENTO, CLI_FOR, FORNECEDOR, CLIENTE) values"
        " (1, 50, '2024-03-11', 1, 'Aços Paulista Ltda', 'não é este')");
    Run("insert into TCOM_AUX (GUID_LINHA, COD_EMPRESA, REALCIONA_AUTO, COD_PRODUTO, USUARIO) values"
        " ('E1', 1, 50, 7, 'Dora')");
    // The receipt hangs on order number 40. Its 4.5 differs from the 5 of the earlier steps, so
    // the expected 4,50 can come only from this row.
    Run("insert into TCOM_AUX_OS (GUID_PAI, COD_EMPRESA, COD_ORD_COMPRA, COD_OS, COD_OS_AUX, QTDE) values"
        " ('E1', 1, 40, 100, 2, 4.5)");
  }

  std::string db_;
  data::Connection conn_;
  MemTable material_, rastreio_;
};

TEST_F(MaterialList, WhichMaterialsAreListed) {
  struct Caso {
    const char* nome;
    std::vector<std::string> inserts;
    size_t materiais;
  };
  // Kept as a constant because it is run twice in one case, to get two identical rows, and once
  // more after the loop.
  const char* kInd =
      "insert into TLIS_MAT_INDU (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE,"
      " QTDE_UNITARIA, QTDE_UTILIZADA) values (1, 100, 2, 8, 'IND-8', 'Eixo do cliente', 2, 1, 0)";
  const Caso casos[] = {
      {"a sub-order without materials", {}, 0},
      {"purchased materials all hidden from the operator",
       {"insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, NAO_EXIBIR_P_OPERADOR) values"
        " (1, 100, 2, 7, 1), (1, 100, 2, 9, 1)"},
       0},
      {"two identical rows of one kind are one material",
       {"insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE) values"
        " (1, 100, 2, 7, 'A', 'Chapa', 1), (1, 100, 2, 7, 'A', 'Chapa', 1)"},
       1},
      {"two identical rows for industrialisation too", {kInd, kInd}, 1},
      {"another sub-order's materials are not listed",
       {"insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO) values (1, 100, 3, 7), (2, 100, 2, 7)"},
       0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The cases share one database, so both material tables are emptied before the inserts of the
    // next case.
    Run("delete from TLIS_MAT");
    Run("delete from TLIS_MAT_INDU");
    for (const std::string& sql : c.inserts) Run(sql);
    Listar();
    EXPECT_EQ(material_.RowCount(), c.materiais);
    // No case inserts a request or a receipt, so there is nothing to track even where a material
    // is listed.
    EXPECT_TRUE(rastreio_.IsEmpty());
  }
  // The same product in both kinds is two materials, the purchased first.
  Run(kInd);
  // The last case's rows are still in TLIS_MAT, but they belong to 1/100/3 and to company 2, so
  // they do not count. The customer's material was inserted first; finding the purchased one at
  // row 0 shows that the kind decides the order, not the insertion.
  Comprado(8, "MAT-8", "Eixo comprado");
  Listar();
  ASSERT_EQ(material_.RowCount(), 2u);
  EXPECT_EQ(material_.Get(0, "TIPO").AsString(), "MAT");
  EXPECT_EQ(material_.Get(1, "TIPO").AsString(), "IND");
  // The numbering runs on across the two kinds: the purchased material has 1, so this one has 2.
  EXPECT_EQ(material_.Get(1, "ID").AsInteger(), 2);
}

TEST_F(MaterialList, TheMaterialLinesAreWrittenAsTheTerminalShowsThem) {
  // The blanks around code and name are deliberate: the PRODUTO_ columns must keep them, while the
  // display lines must show both values trimmed.
  Comprado(7, " ABC-1 ", "  Chapa de aço 1020  ");
  Run("insert into TLIS_MAT_INDU (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE,"
      " QTDE_UNITARIA, QTDE_UTILIZADA) values (1, 100, 2, 8, 'IND-8', 'Eixo do cliente', 2, 1, 0.25)");
  Listar();
  ASSERT_EQ(material_.RowCount(), 2u);
  EXPECT_EQ(material_.Rows()[0][0], Value(int64_t{1}));
  EXPECT_EQ(material_.Get(0, "PRODUTO_CODIGO").AsInteger(), 7);
  EXPECT_EQ(material_.Get(0, "PRODUTO_INTERNO").AsString(), " ABC-1 ");
  EXPECT_EQ(material_.Get(0, "PRODUTO_NOME").AsString(), "  Chapa de aço 1020  ");
  EXPECT_DOUBLE_EQ(material_.Get(0, "QTDE").AsFloat(), 10.5);
  // Quantities have four decimals and a decimal comma, so 10.5 reads 10,5000. The third line is
  // the row's format description.
  EXPECT_EQ(Linhas(material_, 0),
            (std::vector<std::string>{"Chapa de aço 1020",
                                      "Tipo : Material  Código: ABC-1 Quant. Unit: 2,0000 Quant. Total: 10,5000"
                                      " Quant. Entregue: 3,0000",
                                      "Chapa 3 mm", ""}));
  // This kind ends with the quantity used, 0.25 as 0,2500, where a purchased material shows the
  // quantity delivered.
  EXPECT_EQ(Linhas(material_, 1),
            (std::vector<std::string>{"Eixo do cliente",
                                      "Tipo : Material Industrialização  Código: IND-8 Quant. Unit: 1,0000"
                                      " Quant. Total: 2,0000 Quant. Utilizada: 0,2500",
                                      "", ""}));
  EXPECT_TRUE(material_.Get(1, "LINHA_03").IsNull() || material_.Get(1, "LINHA_03").AsString().empty());
}

TEST_F(MaterialList, ALongNameIsShownAsItsFirst490CharactersAndKeptWhole) {
  std::string nome;
  // Alternating one-byte and two-byte letters makes 600 characters in 900 bytes, so counting bytes
  // and counting characters give different cuts.
  for (int i = 0; i < 600; ++i) nome += (i % 2 ? "é" : "a");
  Comprado(7, "A", nome);
  Listar();
  ASSERT_EQ(material_.RowCount(), 1u);
  const std::string linha = material_.Get(0, "LINHA_01").AsString();
  // A pair of letters takes 3 bytes, so 490 characters are 245 pairs or 735 bytes. A cut after 490
  // bytes would end far earlier and fail here.
  EXPECT_EQ(linha, nome.substr(0, 490 / 2 * 3));  // 490 characters, none split
  EXPECT_EQ(material_.Get(0, "PRODUTO_NOME").AsString(), nome);
}

TEST_F(MaterialList, APurchaseIsTrackedDepthFirstWithItsOrdersUnderEachQuotation) {
  Comprado(7, "A", "Chapa");
  // Product 9 has no request, so it is listed as a material but must add no tracking row.
  Comprado(9, "B", "Sem solicitação");
  CadeiaDeCompra();
  Listar();
  ASSERT_EQ(material_.RowCount(), 2u);
  EXPECT_EQ(Trilha(), (std::vector<std::string>{"SOL 12", "COT 30", "ORD 40", "ENT 50", "COT 31", "ORD 40", "ENT 50"}));
  for (size_t r = 0; r < rastreio_.RowCount(); ++r) {
    EXPECT_EQ(rastreio_.Get(r, "ID_MATERIAL").AsInteger(), 1);  // none for the material without request
    EXPECT_EQ(rastreio_.Get(r, "COD_OS").AsInteger(), 100);
    EXPECT_EQ(rastreio_.Get(r, "COD_OS_AUX").AsInteger(), 2);
  }
  // The request was stored with the time 09:30, yet both the line and the DATA column carry the
  // day alone. Tracking quantities have two decimals, unlike the four of the material lines.
  EXPECT_EQ(Linhas(rastreio_, 0),
            (std::vector<std::string>{"Solicitação : 12 Data: 01/03/2024", "Usuário : Ana", "Quant.: 5,00", ""}));
  EXPECT_EQ(rastreio_.Get(0, "DATA").AsDateTime(), EncodeDate(2024, 3, 1));
  EXPECT_DOUBLE_EQ(rastreio_.Get(0, "QTDE").AsFloat(), 5);
  EXPECT_EQ(Linhas(rastreio_, 1),
            (std::vector<std::string>{"Cotação : 30 Data: 02/03/2024", "Usuário : Beto", "Quant.: 5,00", ""}));
  EXPECT_EQ(Linhas(rastreio_, 2),
            (std::vector<std::string>{"Aços Paulista", "Ordem Compra : 40 Usuário : Caio",
                                      "Data da Compra: 05/03/2024 Previsão Entrega: 10/03/2024", "Quant.: 5,00"}));
  EXPECT_EQ(Linhas(rastreio_, 3),
            (std::vector<std::string>{"Aços Paulista Ltda", "Entrada : 50 Data da Entrada: 11/03/2024",
                                      "Usuário : Dora", "Quant.: 4,50"}));
  EXPECT_EQ(Linhas(rastreio_, 4)[0], "Cotação : 31 Data: 04/03/2024");

  // A receipt from a customer names the customer; a request without
  // quotation lists no order.
  Run("update TCOMPRAS set CLI_FOR = 0, CLIENTE = 'Cliente Devolvedor'");
  // The order and receipt rows stay in the database. They drop out of the trail because the walk
  // reaches orders by way of a quotation.
  Run("delete from TCOT_AUX_OS");
  Listar();
  EXPECT_EQ(Trilha(), (std::vector<std::string>{"SOL 12"}));
  Run("insert into TCOT_AUX_OS (GUID_PAI, COD_EMPRESA, COD_SOLICITACAO, COD_OS, COD_OS_AUX, QTDE) values"
      " ('C1', 1, 12, 100, 2, 5)");
  Listar();
  // With just C1 linked again the trail is request, quotation 30, order 40 and receipt 50, which
  // puts the receipt at row 3.
  ASSERT_EQ(rastreio_.RowCount(), 4u);
  EXPECT_EQ(rastreio_.Get(3, "LINHA_01").AsString(), "Cliente Devolvedor");
}

TEST_F(MaterialList, MaterialOfACustomerIsTrackedThroughItsReceiptsAndReturns) {
  Run("insert into TLIS_MAT_INDU (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE,"
      " QTDE_UNITARIA, QTDE_UTILIZADA) values (1, 100, 2, 8, 'IND-8', 'Eixo', 6, 1, 6)");
  // CLI_FOR is 0 for receipt 60 and 1 for 61, so one shows its customer and the other its
  // supplier. The names 'x' and 'y' must not appear.
  Run("insert into TCOMPRAS (COD_EMPRESA, CODIGO, CLI_FOR, FORNECEDOR, CLIENTE) values"
      " (1, 60, 0, 'x', 'Cliente A'), (1, 61, 1, 'Fornecedor B', 'y')");
  // The third row has the same product and receipt 60 but belongs to sub-order 100/3, so lot L9
  // has to stay out of the trail.
  Run("insert into TLIS_MAT_INDU_UTILIZADA (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_ENTRADA, AUT_,"
      " QTDE_UTILIZADA, LOTE, N_NF, DATA_NF) values (1, 100, 2, 8, 60, 1, 4, 'L1', 900, '2024-03-05'),"
      " (1, 100, 2, 8, 61, 2, 2, 'L2', 901, '2024-03-06'), (1, 100, 3, 8, 60, 3, 9, 'L9', 909, '2024-03-07')");
  // The invoiced quantity refers to the used row by its AUT_ number 1, which places the return
  // under receipt 60 and not under 61.
  Run("insert into TLIS_MAT_INDU_FATURADO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_ENTRADA,"
      " COD_LIS_MAT_INDU_UTIL_AUT, QTDE, MODELO_NF, SERIE_NF, SUB_SERIE_NF, N_NF) values"
      " (1, 100, 2, 8, 60, 1, 2, '55', '1', '0', 1234)");
  // Two invoices share the number 1234 and differ in series. The name and date expected below come
  // from series 1, so the number alone is not enough to find the invoice.
  Run("insert into TNOTA_FISCAL (COD_EMPRESA, MODELO, SERIE, SUB_SERIE, NUMERO, DT_EMISSAO, RAZAO_SOCIAL) values"
      " (1, '55', '1', '0', 1234, '2024-03-20 14:00', 'Cliente A S.A.'), (1, '55', '2', '0', 1234, '2024-01-01',"
      " 'outra série')");
  Listar();
  EXPECT_EQ(Trilha(), (std::vector<std::string>{"ENT 60", "SAI 1234", "ENT 61"}));
  EXPECT_EQ(Linhas(rastreio_, 0),
            (std::vector<std::string>{"Entrada : Cliente A", "Quant.: 4,00 Lote: L1", "NF: 900 Data: 05/03/2024", ""}));
  // The quantity 2,00 is the invoiced one, while lot L1 is taken from the receipt row above, since
  // the invoiced row was inserted without a lot.
  EXPECT_EQ(Linhas(rastreio_, 1), (std::vector<std::string>{"Saída: Cliente A S.A.", "Quant.: 2,00 Lote: L1",
                                                            "NF: 1234 Data: 20/03/2024", ""}));
  EXPECT_EQ(rastreio_.Get(1, "DATA").AsDateTime(), EncodeDate(2024, 3, 20));
  EXPECT_EQ(Linhas(rastreio_, 2)[0], "Entrada : Fornecedor B");
}

}  // namespace
}  // namespace vyn
