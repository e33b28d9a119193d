#pragma once
// A fresh plant database with every table the machine-state routines read,
// and small helpers to seed it.
#include <gtest/gtest.h>

#include <string>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/dataset_transport.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::test {

class PlantDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = FreshDatabase(SharedCluster(), "mon");
    conn_ = data::Connection::Direct(PgParams(SharedCluster(), db_));
    ThreadMensagemCompartilhado::SetClock([this] { return now_; });
  }
  void TearDown() override { ThreadMensagemCompartilhado::SetClock(nullptr); }

  void Run(const std::string& sql, const data::Params& params = {}) { conn_.Execute(sql, params); }

  // The first table of a dataset text, with the columns it carries.
  static MemTable Decode(const std::string& text) {
    MemTable t;
    VYNFDTransport::ConvertFromString(t, text);
    return t;
  }

  std::string db_;
  data::Connection conn_;
  TDateTime now_ = EncodeDateTime(2024, 3, 5, 15, 0, 0, 0);
};

inline Value At(int year, int month, int day, int hour, int minute, int second = 0, int msec = 0) {
  return Value::FromDateTime(EncodeDateTime(year, month, day, hour, minute, second, msec));
}

}  // namespace vyn::test
