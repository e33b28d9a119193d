/*
 * Loads attachment files from disk and places their bytes in a result table. LerArquivo does the
 * reading and applies the size cap from Configuracao; Carregar only adds the log prefix of the
 * current handler. PoeArquivo then stores the bytes, turning the table's ANEXO column binary when
 * needed.
 */
#include "attachments/anexo_base.h"

#include <filesystem>
#include <fstream>

#include "attachments/configuracao_anexos.h"
#include "core/register_log.h"
#include "core/regional.h"
#include "messaging/client_protocol.h"

namespace vyn::attachments {

void AnexoBase::Progresso(const std::string& texto) {
  if (!FMensageria) return;
  ProtMsg m;
  m.Mensagem = texto;
  FMensageria->SendMessage(m, FMensageria->NomeInstancia() + "_DESENHO");
}

const std::string& AnexoBase::Pasta() {
  if (!pasta_) pasta_ = std::make_unique<PastaPedido>();
  return pasta_->Caminho();
}

int AnexoBase::Numero(std::string_view texto) { return StrToIntDef(Trim(texto), -1); }

std::optional<std::string> AnexoBase::Carregar(const std::string& caminho) {
  return LerArquivo(caminho, "[" + ClassName() + "] " + FConDefName + ": ");
}

std::optional<std::string> AnexoBase::LerArquivo(const std::string& caminho, const std::string& quem) {
  std::error_code ec;
  // A missing path or a directory ends here without a log line; only the cap below logs.
  if (!std::filesystem::is_regular_file(caminho, ec)) return std::nullopt;
  const uintmax_t tamanho = std::filesystem::file_size(caminho, ec);
  if (ec) return std::nullopt;
  const uint64_t limite = Configuracao().maxArquivoBytes;
  // Checked before the buffer is allocated. A file of exactly the limit still passes.
  if (tamanho > limite) {
    RegisterLog::Log(quem + std::filesystem::path(caminho).filename().string() + " tem " + std::to_string(tamanho) +
                         " bytes, acima do limite de " + std::to_string(limite) + "; não enviado",
                     LogColor::clYellow);
    return std::nullopt;
  }
  std::ifstream in(caminho, std::ios::binary);
  std::string bytes(static_cast<size_t>(tamanho), '\0');
  // A file that shrank since it was measured fails here, so no partial content is returned. An
  // empty file gives an empty string, not nullopt.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

void AnexoBase::NaoChegou(const std::string& tabela, const std::string& chave, const std::string& motivo) {
  RegisterLog::Log("[" + ClassName() + "] " + FConDefName + ": arquivo de " + tabela + " " + chave +
                       " não enviado: " + motivo,
                   LogColor::clYellow);
}

void AnexoBase::PoeArquivo(MemTable& tabela, size_t linha, std::string bytes) {
  // The table must already have an ANEXO column.
  const size_t coluna = tabela.ColumnIndex("ANEXO");
  const FieldType tipo = tabela.Columns()[coluna].type;
  if (tipo != FieldType::dtBlob && tipo != FieldType::dtByteString) {
    // A reference column: the same table with ANEXO binary.
    MemTable binaria(tabela.Name());
    for (Column c : tabela.Columns()) {
      if (SameText(c.name, "ANEXO")) c.type = FieldType::dtBlob, c.size = 0;
      binaria.AddColumn(c);
    }
    for (size_t r = 0; r < tabela.RowCount(); ++r) {
      MemTable::Row valores = tabela.Rows()[r];
      // Values already in other rows are kept as bytes, and nulls stay null.
      if (!valores[coluna].IsNull()) valores[coluna] = Value::FromBytes(valores[coluna].AsString());
      binaria.AppendRow(std::move(valores));
    }
    tabela = std::move(binaria);
  }
  // `coluna` still holds after the swap because the columns were copied in order.
  tabela.Set(linha, coluna, Value::FromBytes(std::move(bytes)));
}

}  // namespace vyn::attachments
