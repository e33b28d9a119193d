// Chunking of outgoing messages and reassembly of received ones. Bodies
// travel in the Windows-1252 repertoire, cut into chunks of 2,048,000 bytes;
// a file goes chunk by chunk, each acknowledged by the receiver.
#include <algorithm>
#include <fstream>
#include <filesystem>
#include <thread>

#include "core/codepage.h"
#include "messaging/client_protocol_impl.h"

namespace vyn {

namespace {
constexpr size_t kChunk = kChunkBytes;
}

void ClientProtocol::Impl::SendChunked(const ProtMsg& msg, const std::string& target) {
  if (!msg.Controle.empty() && msg.Controle.front() == 'B')
    SendFileChunks(msg, target);
  else
    SendTextChunks(msg, target);
}

void ClientProtocol::Impl::SendTextChunks(const ProtMsg& msg, const std::string& target) {
  const std::string bytes = Utf8ToCp1252(msg.Mensagem);
  ProtMsg chunk = msg;
  if (bytes.empty()) {
    chunk.Controle = "SFIM:0";
    chunk.Mensagem.clear();
    SendMessageLocal(chunk, target);
    return;
  }
  // A chunk is cut after the byte at each multiple of the chunk size and
  // after the last byte, so the first chunk holds one byte more than the rest.
  size_t start = 0;
  int n = 0;
  while (start < bytes.size()) {
    size_t last = start == 0 ? kChunk : start + kChunk - 1;  // position of the chunk's last byte
    const bool isLast = last >= bytes.size() - 1;
    if (isLast) last = bytes.size() - 1;
    ++n;
    chunk.Controle = (isLast ? std::string("SFIM") : "S" + std::to_string(n)) + ":" +
                     std::to_string(last);
    chunk.Mensagem = Cp1252ToUtf8(std::string_view(bytes).substr(start, last - start + 1));
    SendMessageLocal(chunk, target);
    start = last + 1;
  }
}

bool ClientProtocol::Impl::ExistemPacotesPendentes() {
  std::lock_guard l(outgoingMu);
  auto comp = Component();
  return comp && comp->HasOutgoingPackets();
}

bool ClientProtocol::Impl::WaitForAcknowledgement(ProtMsg& msg) {
  for (;;) {
    std::string abortText;
    {
      std::lock_guard l(transfersMu);
      auto it = arquivosEmTransf.find(msg.ID);
      if (it == arquivosEmTransf.end()) return false;
      if (it->second.confirmados >= it->second.enviados) return true;
      if (it->second.Cancelar)
        abortText = "Cancelado o envio do arquivo.";
      else if (SecondsBetween(NowTime(), it->second.UltimoEnvio) > options.timing.fileAckTimeoutSeconds)
        abortText = "Timeout na checagem do envio por pacotes.";
      if (!abortText.empty()) arquivosEmTransf.erase(it);
    }
    if (!abortText.empty()) {
      msg.Mensagem = abortText;
      WithOwner([&](ClientProtocol& o) {
        if (o.AoAbortarEnvioArquivo) o.AoAbortarEnvioArquivo(msg);
      });
      return false;
    }
    if (stopping) return false;
    std::this_thread::sleep_for(options.timing.fileAckPoll);
  }
}

void ClientProtocol::Impl::SendFileChunks(ProtMsg msg, const std::string& target) {
  // A file that cannot be opened fails the whole send (the routing logs it).
  const std::string path = msg.Mensagem;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Não foi possível abrir o arquivo " + path);
  std::error_code ec;
  const auto fsSize = std::filesystem::file_size(path, ec);
  const int64_t size = ec ? -1 : static_cast<int64_t>(fsSize);
  struct EndTransfer {
    Impl& impl;
    const std::string id;
    ~EndTransfer() {
      std::lock_guard l(impl.transfersMu);
      impl.arquivosEmTransf.erase(id);
    }
  } endTransfer{*this, msg.ID};

  try {
    auto routeGone = [&] {
      if (HasRouteFor(msg.IDDestino)) return false;
      WithOwner([&](ClientProtocol& o) {
        if (o.AoAbortarEnvioArquivo) o.AoAbortarEnvioArquivo(msg);
      });
      return true;
    };
    if (routeGone()) return;
    std::string buffer;
    int64_t count = 0;
    int n = 0;
    for (;;) {
      // Fill up to the next chunk boundary; a file that shrinks ends at its
      // end of file.
      buffer.resize(kChunk);
      file.read(buffer.data(), static_cast<std::streamsize>(kChunk));
      const auto got = static_cast<size_t>(file.gcount());
      buffer.resize(got);
      if (file.bad()) throw std::runtime_error("erro de leitura em " + path);
      count += static_cast<int64_t>(got);
      const bool isLast = count >= size || file.eof() || got < kChunk;
      ++n;
      {
        std::lock_guard l(transfersMu);
        arquivosEmTransf.try_emplace(msg.ID, ArquivoEmTransf{NowTime(), 0, false});
      }
      // The message itself carries each chunk, as the events then see it.
      msg.Controle = (isLast ? std::string("BFIM") : "B" + std::to_string(n)) + ":" +
                     std::to_string(count);
      msg.Mensagem = Cp1252ToUtf8(buffer);
      while (ExistemPacotesPendentes() && !stopping)
        std::this_thread::sleep_for(options.timing.outgoingPoll);
      if (!isLast) {
        // Noted before it leaves: the acknowledgement may beat the return.
        std::lock_guard l(transfersMu);
        auto it = arquivosEmTransf.find(msg.ID);
        if (it != arquivosEmTransf.end()) {
          it->second.UltimoEnvio = NowTime();
          ++it->second.enviados;
        }
      }
      SendMessageLocal(msg, target);
      msg.Mensagem.clear();
      if (isLast) {
        {
          std::lock_guard l(transfersMu);
          arquivosEmTransf.erase(msg.ID);
        }
        WithOwner([&](ClientProtocol& o) {
          if (o.AoConcluirEnvioArquivo) o.AoConcluirEnvioArquivo(msg);
        });
        return;
      }
      if (!WaitForAcknowledgement(msg)) return;
      if (routeGone()) return;
    }
  } catch (const std::exception& e) {
    Log(LogType::ltError, std::string("[SendMessageProc-xArquivo] Erro: ") + e.what());
  }
}

ReassemblyLimits ReassemblyLimitsOf(const ClientProtocolTiming& timing) {
  ReassemblyLimits limits;
  limits.maxIdleSeconds = timing.reassemblySeconds;
  limits.maxBytes = timing.reassemblyMaxBytes;
  limits.maxBuffers = std::max<size_t>(1, timing.reassemblyMaxBuffers);
  // Enough to recognise the rest of every message dropped while a full set of
  // buffers turns over ten times.
  limits.maxDroppedIds = 10 * limits.maxBuffers;
  limits.logEverySeconds = timing.logEverySeconds;
  return limits;
}

void ClientProtocol::Impl::MaintainReassembly() { reassembly.Tick(NowTime()); }

void ClientProtocol::Impl::HandleChunk(ProtMsg msg) {
  if (msg.Tipo == "arquivo" && msg.Acao == "b.event") {
    std::lock_guard l(transfersMu);
    auto it = arquivosEmTransf.find(msg.Parametro1);
    if (it != arquivosEmTransf.end()) {
      it->second.UltimaConfimacao = NowTime();
      ++it->second.confirmados;
    }
  }
  // Every sender writes a chunk header; a message without one is complete.
  if (msg.Controle.empty()) {
    ExternarMensagem(msg);
    return;
  }
  if (msg.Controle.front() == 'B') {
    // A file chunk is acknowledged and handed on as it comes; it needs no
    // buffer, as its owner joins the chunks.
    ProtMsg ack = ProtMsg::Create();
    ack.IDOrigem = SessionID();
    ack.IDDestino = msg.IDOrigem;
    ack.Tipo = "arquivo";
    ack.Acao = "b.event";
    ack.Parametro1 = msg.ID;
    ack.Mensagem = Descritor().ToText();
    Send(ack);
    ExternarMensagem(msg);
    return;
  }
  if (reassembly.Offer(msg.ID, msg.Controle, msg.Mensagem, NowTime()) ==
      ChunkReassembly::Result::kComplete) {
    ExternarMensagem(msg);
  }
  std::string().swap(msg.Mensagem);
  reassembly.ReleaseIfDue();
}

void ClientProtocol::AbortarEnvioArquivo(const std::string& pId) {
  std::lock_guard l(impl_->transfersMu);
  auto it = impl_->arquivosEmTransf.find(pId);
  if (it != impl_->arquivosEmTransf.end()) it->second.Cancelar = true;
}

size_t ClientProtocol::MensagensParciais() const { return impl_->reassembly.Buffers(); }
size_t ClientProtocol::BytesParciais() const { return impl_->reassembly.Bytes(); }

}  // namespace vyn
