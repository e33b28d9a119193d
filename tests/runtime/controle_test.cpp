// Watch, terminal-session and dashboard registries.
#include "runtime/controle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/connection/connection_pool.h"
#include "messaging/dataset_transport.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// The watch registry lives for the whole test program: every test works
// under holdings, user names and codes of its own.

const TDateTime kT0 = EncodeDateTime(2025, 3, 14, 10, 53, 17, 250);

// A TDateTime counts in days, so the result is a fraction to add to a clock reading: Minutes(7) is
// 7/1440 of a day. Longer spans are sums, as Minutes(6, 59) + Minutes(20) for 26:59.
TDateTime Minutes(int m, int s = 0) { return EncodeTime(0, m, s); }

// Device is fixed to "DEV", so two entries from here share a key when user, code, holding,
// employee and machine are all equal; the two flags do not count. An empty employee or machine
// string means that none is watched. With Vision set, Update keeps the entry in memory and needs
// no connection definition for its holding; Persisted clears the flag again for the database
// tests.
RMonitoramentoMaquina Watch(std::string user, int codigo, std::string holding, std::string funcionario,
                            std::string maquina, bool supervisor = false) {
  RMonitoramentoMaquina e;
  e.UserName = std::move(user);
  e.Codigo = codigo;
  e.Holding = std::move(holding);
  e.Dispositivo = "DEV";
  e.Funcionario = std::move(funcionario);
  e.Maquina = std::move(maquina);
  e.Supervisor = supervisor;
  // Set on entries that must not reach a database.
  e.Vision = true;
  return e;
}

// Keeps order and repeats, so comparing the result with a list also checks the registry order and
// that a user with several entries appears once for each.
std::vector<std::string> Users(const TArrayMonitoramentoMaquina& entries) {
  std::vector<std::string> users;
  for (const auto& e : entries) users.push_back(e.UserName);
  return users;
}

// Turns the transport text of GetLista back into a table, so the tests check columns and values
// instead of the encoded text.
MemTable Decode(const std::string& text) {
  MemTable t;
  VYNFDTransport::ConvertFromString(t, text);
  return t;
}

// The terminal marker counts only at the start of the name, while the two dashboard markers,
// "_VYNVision" and "VYN_VISION_", may stand further in. The two answers are independent:
// "VYNCONNECT_VYN_VISION_" is both a terminal and a dashboard.
TEST(ControleClientKinds, MarkersAreCaseSensitive) {
  const struct {
    std::string user;
    bool terminal, dashboard;
  } cases[] = {
      {"VYNCONNECT_01", true, false},
      {"vynconnect_01", false, false},
      {"X_VYNCONNECT_01", false, false},  // the terminal marker must lead
      {"VYNCONNECT01", false, false},
      {"PLANTA_VYNVision01", false, true},
      {"PLANTAVYNVision01", false, false},  // no underscore before it
      {"PLANTA_vynvision01", false, false},
      {"VYN_VISION_TV1", false, true},
      {"X_VYN_VISION", false, false},  // the full marker ends with "_"
      {"VYN_VISION", false, false},
      {"VYNCONNECT_VYN_VISION_", true, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTerminalUser(c.user), c.terminal) << c.user;
    EXPECT_EQ(IsDashboardUser(c.user), c.dashboard) << c.user;
  }
}

// ---- terminal sessions --------------------------------------------------------

class ControleConnectTest : public ::testing::Test {
 protected:
  TDateTime now_ = kT0;
  // The clock reads now_ through the fixture at each call, so assigning now_ moves time for the
  // registry without any waiting.
  std::shared_ptr<ControleConnect> controle_ = std::make_shared<ControleConnect>([this] { return now_; });
  bool Logged(const std::string& user, const std::string& empresa = "EMP") {
    // The session numbers of these tests are 0.
    return controle_->EstaAutenticado(user, empresa, "0");
  }
};

// Idle time is cut to whole minutes and must exceed six: 6:59 counts as 6 and stays, 7:00 counts
// as 7 and goes. The test also separates the calls that clean the list from those that merely read
// it.
TEST_F(ControleConnectTest, IdleSessionsGoAfterMoreThanSixWholeMinutes) {
  controle_->Registrar("VYNCONNECT_A", "EMP", "1", "Ana", "", "", "", 1, 0);
  controle_->Registrar("VYNCONNECT_B", "EMP", "2", "Bia", "", "", "", 1, 0);
  now_ = kT0 + Minutes(6, 59);
  controle_->LimparInativos();
  EXPECT_TRUE(Logged("VYNCONNECT_A"));
  EXPECT_TRUE(controle_->Update("VYNCONNECT_B", "EMP"));  // B heard from again

  now_ = kT0 + Minutes(7);
  // A non-terminal user is let through without touching the list.
  EXPECT_TRUE(controle_->Update("PLANTA_SUPERVISOR", "EMP"));
  // A is seven minutes idle here and still answers as logged in, because EstaAutenticado checks
  // the list without cleaning it.
  EXPECT_TRUE(Logged("VYNCONNECT_A"));
  // The next refresh of a terminal drops A; B was heard from a minute ago.
  EXPECT_FALSE(controle_->Update("VYNCONNECT_UNKNOWN", "EMP"));
  // The refresh of an unknown terminal returned false, yet it cleaned the whole list. B was
  // stamped at 6:59 and is one second old, so it stays.
  EXPECT_FALSE(Logged("VYNCONNECT_A"));
  EXPECT_TRUE(Logged("VYNCONNECT_B"));
  EXPECT_FALSE(controle_->Update("VYNCONNECT_A", "EMP"));

  // The refresh stamps the session before the cleaning: a late terminal
  // that is still registered keeps its session.
  now_ = kT0 + Minutes(6, 59) + Minutes(20);
  // B was last stamped at 6:59 and the clock now shows 26:59, so it has been idle for 20 minutes.
  // Cleaning before stamping would remove it and make this call return false.
  EXPECT_TRUE(controle_->Update("VYNCONNECT_B", "EMP"));
  EXPECT_TRUE(Logged("VYNCONNECT_B"));
  // Company and user name compare exactly.
  EXPECT_FALSE(controle_->Update("VYNCONNECT_B", "emp"));
  EXPECT_FALSE(controle_->Update("VYNCONNECT_b", "EMP"));
}

// Clock readings are encoded one by one, so their difference is rarely the
// exact double of 7 minutes: the boundary must hold for every one of them.
TEST(ControleIdleRule, BoundaryHoldsForClockReadingsAcrossTheDay) {
  // Splits milliseconds since midnight into clock fields and encodes them in one go, as a real
  // reading would be. 1237 becomes 00:00:01.237.
  const auto at = [](int64_t ms) {
    return EncodeDateTime(2025, 3, 14, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                          static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  };
  constexpr int64_t kSeven = 7 * 60000;
  // The step is 890722 ms, or 14 min 50.722 s, so seconds and milliseconds differ from one start
  // to the next; that gives 97 starts in the day. The upper limit keeps start + kSeven before
  // midnight, where the hour would otherwise become 24.
  for (int64_t start = 1237; start < 86400000 - kSeven; start += 86400000 / 97 + 1) {
    TDateTime now = at(start);
    ControleConnect connect([&now] { return now; });
    ControleVision vision([&now] { return now; });
    connect.Registrar("VYNCONNECT_A", "EMP", "", "", "", "", "", 1, 0);
    vision.Update("VYN_VISION_A", "EMP");
    // One millisecond short of seven minutes still counts as six whole minutes. A plain division
    // of the double difference could round up to 7 here, or down to 6 at the exact boundary below.
    now = at(start + kSeven - 1);
    connect.LimparInativos();
    ASSERT_TRUE(connect.EstaAutenticado("VYNCONNECT_A", "EMP", "0")) << start;
    // The dashboard registry cleans inside GetAplicativos, so it needs no LimparInativos call,
    // unlike the terminal registry next to it.
    ASSERT_EQ(vision.GetAplicativos("EMP").size(), 1u) << start;
    now = at(start + kSeven);
    connect.LimparInativos();
    ASSERT_FALSE(connect.EstaAutenticado("VYNCONNECT_A", "EMP", "0")) << start;
    ASSERT_TRUE(vision.GetAplicativos("EMP").empty()) << start;
  }
}

// Profile 0 means that the session has none yet. The first call stores 0, so the second may still
// replace employee, profile, session number and time; it stores profile 2, and from then on a
// further Registrar for the same user and company changes nothing. The same user under another
// company has a session of its own.
TEST_F(ControleConnectTest, RegistrarFillsASessionOnlyWhileItHasNoProfile) {
  controle_->Registrar("VYNCONNECT_A", "EMP", "10", "Ana", "Aninha", "Corte", "Operadora", 0, 5);
  now_ = kT0 + Minutes(1);
  controle_->Registrar("VYNCONNECT_A", "EMP", "11", "Bruno", "Bru", "Solda", "Soldador", 2, 6);
  now_ = kT0 + Minutes(2);
  // Already has a profile: neither the employee, the profile, the session
  // number nor the time change.
  controle_->Registrar("VYNCONNECT_A", "EMP", "12", "Caio", "Ca", "Pintura", "Pintor", 3, 7);
  controle_->Registrar("VYNCONNECT_A", "OUTRA", "13", "Davi", "", "", "", 1, 8);

  const MemTable t = Decode(controle_->GetLista("EMP"));
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_ID").AsString(), "11");
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_NOME").AsString(), "Bruno");
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_APELIDO").AsString(), "Bru");
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_SETOR").AsString(), "Solda");
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_CARGO").AsString(), "Soldador");
  EXPECT_EQ(t.Get(0, "TIPO").AsInteger(), 2);
  EXPECT_EQ(t.Get(0, "SESSAO").AsInteger(), 6);
  // The tolerance of 1e-8 days is about 0.9 ms, so the time has to come through the text encoding
  // with its milliseconds. It is the time of the second call, not of the ignored third one.
  EXPECT_NEAR(t.Get(0, "DATA").AsDateTime(), kT0 + Minutes(1), 1e-8);
  EXPECT_TRUE(controle_->EstaAutenticado("VYNCONNECT_A", "EMP", "6"));
  EXPECT_FALSE(controle_->EstaAutenticado("VYNCONNECT_A", "EMP", "7"));
  EXPECT_TRUE(controle_->EstaAutenticado("VYNCONNECT_A", "OUTRA", "8"));
}

// The rows follow the order of registration, not the user names: B comes before A. The session of
// the other company, registered between the two, must not show up.
TEST_F(ControleConnectTest, GetListaCarriesTheCompanysSessionsInOrder) {
  controle_->Registrar("VYNCONNECT_B", "EMP", "2", "Bia", "B", "Setor B", "Cargo B", 1, 21);
  controle_->Registrar("VYNCONNECT_X", "OUTRA", "9", "Xe", "", "", "", 1, 99);
  now_ = kT0 + Minutes(3);
  controle_->Registrar("VYNCONNECT_A", "EMP", "1", "Ana", "A", "Setor A", "Cargo A", 4, 11);

  const MemTable t = Decode(controle_->GetLista("EMP"));
  const struct {
    const char* name;
    FieldType type;
    int32_t size;
  } columns[] = {
      {"SESSAO", FieldType::dtInt32, 0},
      {"USUARIO", FieldType::dtAnsiString, 250},
      {"CHAVE", FieldType::dtAnsiString, 250},
      {"DATA", FieldType::dtDateTime, 0},
      {"FUNCIONARIO_ID", FieldType::dtAnsiString, 50},
      {"FUNCIONARIO_NOME", FieldType::dtAnsiString, 250},
      {"FUNCIONARIO_APELIDO", FieldType::dtAnsiString, 250},
      {"FUNCIONARIO_CARGO", FieldType::dtAnsiString, 250},
      {"FUNCIONARIO_SETOR", FieldType::dtAnsiString, 250},
      {"TIPO", FieldType::dtInt32, 0},
  };
  ASSERT_EQ(t.ColumnCount(), std::size(columns));
  // Columns are compared by position, so a new, moved or resized column in GetLista fails here. In
  // the table the job title (CARGO) comes before the sector (SETOR), while Registrar takes the
  // sector first.
  for (size_t i = 0; i < std::size(columns); ++i) {
    EXPECT_EQ(t.Columns()[i].name, columns[i].name);
    EXPECT_EQ(t.Columns()[i].type, columns[i].type) << columns[i].name;
    EXPECT_EQ(t.Columns()[i].size, columns[i].size) << columns[i].name;
  }
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "USUARIO").AsString(), "VYNCONNECT_B");
  EXPECT_EQ(t.Get(0, "CHAVE").AsString(), "EMP");
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_CARGO").AsString(), "Cargo B");
  EXPECT_EQ(t.Get(0, "FUNCIONARIO_SETOR").AsString(), "Setor B");
  EXPECT_EQ(t.Get(1, "USUARIO").AsString(), "VYNCONNECT_A");
  EXPECT_EQ(t.Get(1, "SESSAO").AsInteger(), 11);
  EXPECT_EQ(t.Get(1, "TIPO").AsInteger(), 4);
  EXPECT_NEAR(t.Get(1, "DATA").AsDateTime(), kT0 + Minutes(3), 1e-8);

  // Without sessions: the structure alone.
  const MemTable empty = Decode(controle_->GetLista("NINGUEM"));
  EXPECT_EQ(empty.ColumnCount(), std::size(columns));
  EXPECT_EQ(empty.RowCount(), 0u);

  // GetAplicativos stamps the copies now and does not clean.
  now_ = kT0 + Minutes(30);
  // The sessions are 30 and 27 minutes old by now, far over the idle limit, and both are still
  // returned.
  const TArrayAplicativo apps = controle_->GetAplicativos("EMP");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], RAplicativo::Create("VYNCONNECT_B", "EMP", now_));
  EXPECT_EQ(apps[1].Usuario, "VYNCONNECT_A");
}

// SetPerfil shows its effect through the session number. The terminal moves from 1 to 50, the
// registered non-terminal keeps 1, and the unknown terminal is not created, so the list still has
// two rows.
TEST_F(ControleConnectTest, SetPerfilOnlyForTerminals) {
  controle_->Registrar("VYNCONNECT_A", "EMP", "1", "Ana", "", "", "", 1, 1);
  controle_->Registrar("PLANTA_USER", "EMP", "2", "Bia", "", "", "", 1, 1);
  controle_->SetPerfil("VYNCONNECT_A", "EMP", 5, 50);
  controle_->SetPerfil("PLANTA_USER", "EMP", 5, 50);
  controle_->SetPerfil("VYNCONNECT_NOBODY", "EMP", 5, 50);
  EXPECT_TRUE(controle_->EstaAutenticado("VYNCONNECT_A", "EMP", "50"));
  EXPECT_TRUE(controle_->EstaAutenticado("PLANTA_USER", "EMP", "1"));
  EXPECT_EQ(Decode(controle_->GetLista("EMP")).RowCount(), 2u);
}

// The text has to be a number as a whole: "42x" does not match session 42. Empty text and "abc"
// read as 0 and so match a session stored with number 0. A user without a session is refused even
// with "0", so zero does not stand for a missing session.
TEST_F(ControleConnectTest, SessionNumbersThatAreNoNumberReadAsZero) {
  controle_->Registrar("VYNCONNECT_Z", "EMP", "", "", "", "", "", 1, 0);
  controle_->Registrar("VYNCONNECT_N", "EMP", "", "", "", "", "", 1, 42);
  const struct {
    const char* user;
    const char* sessao;
    bool want;
  } cases[] = {
      {"VYNCONNECT_Z", "0", true},   {"VYNCONNECT_Z", "", true},    {"VYNCONNECT_Z", "abc", true},
      {"VYNCONNECT_Z", "1", false},  {"VYNCONNECT_N", "42", true},  {"VYNCONNECT_N", "42x", false},
      {"VYNCONNECT_N", "-42", false}, {"VYNCONNECT_X", "0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(controle_->EstaAutenticado(c.user, "EMP", c.sessao), c.want) << c.user << " " << c.sessao;
}

// The result of DeleteUsuario is a sum over two registries: three watch entries of the user, two
// in DEL_H1 and one in DEL_H2, plus the session of DEL_H1 make 4. The session in DEL_H2 is left
// and is removed by a later call that returns 1.
TEST_F(ControleConnectTest, DeleteUsuarioCountsWatchEntriesAndTheSession) {
  const std::string user = "VYNCONNECT_DEL_1";
  ASSERT_FALSE(ControleMonitoramentoMaquina::Update(Watch(user, 9001, "DEL_H1", "5", "")));
  ASSERT_FALSE(ControleMonitoramentoMaquina::Update(Watch(user, 9001, "DEL_H1", "", "8")));
  // Watch entries go whatever their holding; the session only of its company.
  ASSERT_FALSE(ControleMonitoramentoMaquina::Update(Watch(user, 9001, "DEL_H2", "", "8")));
  ASSERT_FALSE(ControleMonitoramentoMaquina::Update(Watch("VYNCONNECT_DEL_2", 9002, "DEL_H1", "", "8")));
  controle_->Registrar(user, "DEL_H1", "5", "Ana", "", "", "", 1, 1);
  controle_->Registrar(user, "DEL_H2", "5", "Ana", "", "", "", 1, 1);

  EXPECT_EQ(controle_->DeleteUsuario("VYNCONNECT_DEL_UNKNOWN", "DEL_H1"), 0);
  EXPECT_EQ(controle_->DeleteUsuario(user, "DEL_H1"), 4);
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName(user).empty());
  EXPECT_EQ(Users(ControleMonitoramentoMaquina::GetAll("DEL_H1")), std::vector<std::string>{"VYNCONNECT_DEL_2"});
  EXPECT_FALSE(controle_->EstaAutenticado(user, "DEL_H1", "1"));
  EXPECT_TRUE(controle_->EstaAutenticado(user, "DEL_H2", "1"));
  // Again: only the other company's session is left.
  EXPECT_EQ(controle_->DeleteUsuario(user, "DEL_H1"), 0);
  EXPECT_EQ(controle_->DeleteUsuario(user, "DEL_H2"), 1);
  // This user has a watch entry and was never registered as a session, so the count is 1. The call
  // also clears the last entry of this test from the shared registry.
  EXPECT_EQ(controle_->DeleteUsuario("VYNCONNECT_DEL_2", "DEL_H1"), 1);
}

// ---- dashboards -----------------------------------------------------------------

TEST(ControleVisionTest, DashboardsAreKeptWhileHeardFrom) {
  TDateTime now = kT0;
  auto vision = std::make_shared<ControleVision>([&now] { return now; });
  vision->Update("PLANTA_VYNVision01", "EMP");
  vision->Update("VYN_VISION_TV2", "EMP");
  vision->Update("VYN_VISION_TV3", "OUTRA");
  vision->Update("VYNCONNECT_01", "EMP");  // not a dashboard: ignored
  vision->Update("PLANTA_USER", "EMP");

  now = kT0 + Minutes(6, 59);
  vision->Update("VYN_VISION_TV2", "EMP");
  TArrayAplicativo apps = vision->GetAplicativos("EMP");
  ASSERT_EQ(apps.size(), 2u);
  // The copy carries the current time although the dashboard was last heard from at kT0. The
  // stored time is untouched, which is why the same entry is gone one second later.
  EXPECT_EQ(apps[0], RAplicativo::Create("PLANTA_VYNVision01", "EMP", now));
  EXPECT_EQ(apps[1], RAplicativo::Create("VYN_VISION_TV2", "EMP", now));

  now = kT0 + Minutes(7);
  apps = vision->GetAplicativos("EMP");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].Usuario, "VYN_VISION_TV2");
  EXPECT_TRUE(vision->GetAplicativos("OUTRA").empty());

  // A dashboard heard from again comes back as a new entry.
  vision->Update("PLANTA_VYNVision01", "EMP");
  // The returning dashboard is appended, so it now stands behind VYN_VISION_TV2, where it stood in
  // front before it was dropped.
  apps = vision->GetAplicativos("EMP");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1].Usuario, "PLANTA_VYNVision01");

  // Another dashboard's refresh also cleans.
  now = kT0 + Minutes(6, 59) + Minutes(7);
  // At 13:59 VYN_VISION_TV2, stamped at 6:59, is exactly seven minutes old and goes.
  // PLANTA_VYNVision01, stamped at 7:00, is at 6:59 and stays for one more second, until the
  // LimparInativos call at 14:00.
  vision->Update("VYN_VISION_TV9", "EMP");
  apps = vision->GetAplicativos("EMP");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].Usuario, "PLANTA_VYNVision01");
  EXPECT_EQ(apps[1].Usuario, "VYN_VISION_TV9");
  now = kT0 + Minutes(14);
  vision->LimparInativos();
  apps = vision->GetAplicativos("EMP");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].Usuario, "VYN_VISION_TV9");
}

// Without a time argument, Create takes the real clock, so the stamp can only be bracketed between
// a reading before and one after.
TEST(ControleVisionTest, RecordCreateStampsNow) {
  const TDateTime before = Now();
  const RAplicativo a = RAplicativo::Create("U", "E");
  EXPECT_EQ(a.Usuario, "U");
  EXPECT_EQ(a.Empresa, "E");
  EXPECT_GE(a.Data, before);
  EXPECT_LE(a.Data, Now());
  EXPECT_EQ(a.Perfil, 0);
  EXPECT_EQ(a.Sessao, 0);
  EXPECT_TRUE(a.FuncionarioID.empty() && a.FuncionarioNome.empty());
}

// ---- machine watchers -------------------------------------------------------------

TEST(ControleMonitoramentoTest, UpdateMatchesTheWholeKeyAndStoresTheFullVisionMarkerOnly) {
  const std::string h = "UPD_H";
  RMonitoramentoMaquina e = Watch("VYNCONNECT_UPD", 1, h, "", "12");
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(e));
  e.Supervisor = true;
  EXPECT_TRUE(ControleMonitoramentoMaquina::Update(e));  // same key: overwritten
  auto got = ControleMonitoramentoMaquina::GetByUserName("VYNCONNECT_UPD");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Supervisor);
  EXPECT_FALSE(got[0].Vision);  // passed set, stored from the user name

  // Any key field that differs makes a new entry.
  RMonitoramentoMaquina d = e;
  d.Dispositivo = "dev";
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(d));
  d = e;
  d.Codigo = 2;
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(d));
  d = e;
  d.Maquina = "012";
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(d));
  // The first entry plus one each for the changed device, code and machine. Machine "012" is
  // another key than "12", because the text is compared and not the number.
  EXPECT_EQ(ControleMonitoramentoMaquina::GetByUserName("VYNCONNECT_UPD").size(), 4u);

  // Only the user name with the full marker is stored as a dashboard; the
  // lookups that recompute see the short one too.
  ControleMonitoramentoMaquina::Update(Watch("UPD_VYN_VISION_1", -1, h, "", "12"));
  ControleMonitoramentoMaquina::Update(Watch("PLANTA_VYNVision2", -1, h, "", "12"));
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName("UPD_VYN_VISION_1")[0].Vision);
  EXPECT_FALSE(ControleMonitoramentoMaquina::GetByUserName("PLANTA_VYNVision2")[0].Vision);
  // GetTemMaquinas goes by the stored flags. The four terminal entries qualify as supervisors and
  // UPD_VYN_VISION_1 by its stored dashboard flag; PLANTA_VYNVision2 is absent because its stored
  // flag is still false.
  EXPECT_EQ(Users(ControleMonitoramentoMaquina::GetTemMaquinas(h)),
            (std::vector<std::string>{"VYNCONNECT_UPD", "VYNCONNECT_UPD", "VYNCONNECT_UPD", "VYNCONNECT_UPD",
                                      "UPD_VYN_VISION_1"}));

  // Three of the four terminal entries match, since the machine is compared as text and "012" is
  // left out. The returned copies have their flag worked out by the wider rule, which also accepts
  // the short marker.
  const auto porMaquina = ControleMonitoramentoMaquina::GetPorMaquina(h, "12");
  ASSERT_EQ(Users(porMaquina), (std::vector<std::string>{"VYNCONNECT_UPD", "VYNCONNECT_UPD", "VYNCONNECT_UPD",
                                                         "UPD_VYN_VISION_1", "PLANTA_VYNVision2"}));
  EXPECT_FALSE(porMaquina[0].Vision);
  EXPECT_TRUE(porMaquina[4].Vision);
  // ...in the copies only.
  EXPECT_FALSE(ControleMonitoramentoMaquina::GetByUserName("PLANTA_VYNVision2")[0].Vision);

  // GetAll recomputes the stored flags of its company.
  const auto all = ControleMonitoramentoMaquina::GetAll(h);
  EXPECT_TRUE(all.back().Vision);
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName("PLANTA_VYNVision2")[0].Vision);
  EXPECT_EQ(ControleMonitoramentoMaquina::GetTemMaquinas(h).size(), 6u);
  // An update writes the narrow rule again.
  ControleMonitoramentoMaquina::Update(Watch("PLANTA_VYNVision2", -1, h, "", "12"));
  EXPECT_FALSE(ControleMonitoramentoMaquina::GetByUserName("PLANTA_VYNVision2")[0].Vision);
}

// Terminals move to the front and both groups keep their order of registration. Dashboards get no
// place of their own: ALL_VYN_VISION_1 stays between the two other users. The holding has to match
// exactly, which leaves out "ALL_H2" and "all_h".
TEST(ControleMonitoramentoTest, GetAllPutsTerminalsFirstInRegistryOrder) {
  const std::string h = "ALL_H";
  for (const char* user : {"ALL_OTHER_1", "VYNCONNECT_ALL_1", "ALL_VYN_VISION_1", "VYNCONNECT_ALL_2", "ALL_OTHER_2"})
    ControleMonitoramentoMaquina::Update(Watch(user, 1, h, "", "3"));
  ControleMonitoramentoMaquina::Update(Watch("VYNCONNECT_ALL_3", 1, "ALL_H2", "", "3"));
  ControleMonitoramentoMaquina::Update(Watch("VYNCONNECT_ALL_4", 1, "all_h", "", "3"));
  EXPECT_EQ(Users(ControleMonitoramentoMaquina::GetAll(h)),
            (std::vector<std::string>{"VYNCONNECT_ALL_1", "VYNCONNECT_ALL_2", "ALL_OTHER_1", "ALL_VYN_VISION_1",
                                      "ALL_OTHER_2"}));
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetAll("ALL_NOBODY").empty());
}

// Delete compares the same six fields as Update and tells by its result whether an entry was
// removed, so the second call with the same key returns false. The entry of the same user that
// watches machine 2 must survive.
TEST(ControleMonitoramentoTest, DeleteRemovesTheFirstEntryWithTheSameKey) {
  const std::string h = "DELW_H";
  ControleMonitoramentoMaquina::Update(Watch("DELW_A", 7, h, "1", ""));
  ControleMonitoramentoMaquina::Update(Watch("DELW_A", 7, h, "", "2"));
  ControleMonitoramentoMaquina::Update(Watch("DELW_B", 7, h, "1", ""));

  RMonitoramentoMaquina key = Watch("DELW_A", 7, h, "1", "", /*supervisor=*/true);
  key.Vision = false;  // the flags are no part of the key
  EXPECT_TRUE(ControleMonitoramentoMaquina::Delete(key));
  EXPECT_FALSE(ControleMonitoramentoMaquina::Delete(key));
  RMonitoramentoMaquina other = Watch("delw_a", 7, h, "", "2");
  EXPECT_FALSE(ControleMonitoramentoMaquina::Delete(other));
  const auto left = ControleMonitoramentoMaquina::GetAll(h);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Maquina, "2");
  EXPECT_EQ(left[1].UserName, "DELW_B");
  // GetByCodigo takes no holding and searches the whole registry. A test that leaves an entry with
  // code 7 behind would change this count.
  EXPECT_EQ(ControleMonitoramentoMaquina::GetByCodigo(7).size(), 2u);
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByCodigo(987654).empty());
}

// The form with two numbers returns whoever watches employee 7 or machine 12 in the holding,
// supervisor or not, with one entry for each user. SUP_X matches twice and appears once; SUP_W
// matches both numbers but belongs to SUP_H2.
TEST(ControleMonitoramentoTest, SupervisorLookups) {
  const std::string h = "SUP_H";
  ControleMonitoramentoMaquina::Update(Watch("SUP_X", 1, h, "7", ""));
  ControleMonitoramentoMaquina::Update(Watch("SUP_Y", 2, h, "", "13"));
  ControleMonitoramentoMaquina::Update(Watch("SUP_X", 1, h, "", "12"));  // the same user, the machine too
  ControleMonitoramentoMaquina::Update(Watch("SUP_Z", 3, h, "", "12", true));
  ControleMonitoramentoMaquina::Update(Watch("SUP_W", 4, "SUP_H2", "7", "12", true));
  ControleMonitoramentoMaquina::Update(Watch("SUP_V", 5, " SUP_H ", "", "  ", true));
  ControleMonitoramentoMaquina::Update(Watch("SUP_U", 6, h, "", " 9 ", true));

  const auto found = ControleMonitoramentoMaquina::GetSupervisor(h, 7, 12);
  EXPECT_EQ(Users(found), (std::vector<std::string>{"SUP_X", "SUP_Z"}));
  EXPECT_EQ(found[0].Funcionario, "7");  // the first entry of the user
  // With -1 there is no employee to look for. The entries with an empty employee do not match it,
  // so SUP_Y is found by machine 13 alone.
  EXPECT_EQ(Users(ControleMonitoramentoMaquina::GetSupervisor(h, -1, 13)), std::vector<std::string>{"SUP_Y"});
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetSupervisor(h, 8, 14).empty());

  // The one-argument form: supervisors only, holdings compared trimmed.
  EXPECT_EQ(Users(ControleMonitoramentoMaquina::GetSupervisor("SUP_H  ")),
            (std::vector<std::string>{"SUP_Z", "SUP_V", "SUP_U"}));
  // Supervisors or dashboards of the exact holding, with a machine.
  EXPECT_EQ(Users(ControleMonitoramentoMaquina::GetTemMaquinas(h)), (std::vector<std::string>{"SUP_Z", "SUP_U"}));
}

// Many handler threads at once: nothing lost, nothing torn.
TEST(ControleConcurrency, ManyThreadsOnEveryRegistry) {
  constexpr int kThreads = 16, kOps = 200;
  const std::string h = "CONC_H";
  auto connect = std::make_shared<ControleConnect>();
  auto vision = std::make_shared<ControleVision>();
  // Counts two kinds of failure in the threads: a refresh that does not find the session just
  // registered, and a log-off that does not remove exactly three items.
  std::atomic<int> refreshFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([=, &refreshFailures] {
      for (int i = 0; i < kOps; ++i) {
        const std::string id = std::to_string(t) + "_" + std::to_string(i);
        const std::string terminal = "VYNCONNECT_CONC_" + id;
        ControleMonitoramentoMaquina::Update(Watch(terminal, t, h, "", std::to_string(i)));
        ControleMonitoramentoMaquina::Update(Watch(terminal, t, h, std::to_string(i), ""));
        ControleMonitoramentoMaquina::GetPorMaquina(h, std::to_string(i));
        // The results of the list reads inside the loop are dropped. They are there to run against
        // the writers, GetAll in particular because it also writes flags.
        if (i % 16 == 0) ControleMonitoramentoMaquina::GetAll(h);
        connect->Registrar(terminal, h, id, "Nome", "", "", "", 1, i);
        if (!connect->Update(terminal, h)) ++refreshFailures;
        vision->Update("CONC_VYN_VISION_" + id, h);
        if (i % 50 == 0) {
          connect->GetLista(h);
          vision->GetAplicativos(h);
        }
        // Every odd user logs off again: its session and both watch entries.
        if (i % 2 == 1 && connect->DeleteUsuario(terminal, h) != 3) ++refreshFailures;
      }
    });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(refreshFailures.load(), 0);
  const auto all = ControleMonitoramentoMaquina::GetAll(h);
  EXPECT_EQ(all.size(), size_t{kThreads * kOps});  // two entries for each user left
  std::set<std::string> unique;
  // Joins the fields that tell the entries apart, so an entry stored twice would make the set
  // smaller than the list.
  for (const auto& e : all) unique.insert(e.UserName + "|" + e.Funcionario + "|" + e.Maquina);
  EXPECT_EQ(unique.size(), all.size());
  EXPECT_EQ(connect->GetAplicativos(h).size(), size_t{kThreads * kOps / 2});
  EXPECT_EQ(Decode(connect->GetLista(h)).RowCount(), size_t{kThreads * kOps / 2});
  EXPECT_EQ(vision->GetAplicativos(h).size(), size_t{kThreads * kOps});
  // The registry outlives the test and the codes 0 to 15 used here overlap with those of other
  // tests, so the entries must go.
  for (const auto& e : all) ControleMonitoramentoMaquina::Delete(e);
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetAll(h).empty());
}

// ---- persistence --------------------------------------------------------------------

// Two plant databases, each reached through the connection definition named
// after its holding.
class ControlePersistence : public ::testing::Test {
 protected:
  // Update finds the database of an entry by using its holding as the name of a connection
  // definition. Each new database therefore registers under its own name, and that name serves as
  // the holding in the tests.
  void SetUp() override {
    for (std::string* name : {&holdingA_, &holdingB_}) {
      *name = test::FreshDatabase(test::SharedCluster(), "mon");
      data::Connection conn = data::Connection::Direct(test::PgParams(test::SharedCluster(), *name));
      ASSERT_TRUE(data::ConnectionManager::Instance().AddDefinition(*name, test::PgParams(test::SharedCluster(), *name)));
    }
    ControleMonitoramentoMaquina::SetClock([this] { return now_.load(); });
  }
  void TearDown() override {
    // The clock function holds a pointer to this fixture while the registry is static. Left in
    // place, it would read now_ after the fixture is destroyed.
    ControleMonitoramentoMaquina::SetClock({});
    data::ConnectionManager::Instance().RemoveDefinition(holdingA_);
    data::ConnectionManager::Instance().RemoveDefinition(holdingB_);
  }
  // Like Watch, but with the flag cleared, so Update also writes the entry to the database named
  // by the holding.
  static RMonitoramentoMaquina Persisted(std::string user, int codigo, std::string holding, std::string funcionario,
                                         std::string maquina) {
    RMonitoramentoMaquina e = Watch(std::move(user), codigo, std::move(holding), std::move(funcionario),
                                    std::move(maquina));
    e.Vision = false;
    return e;
  }
  // Rows as "HOLDING|FUNCIONARIO_CODIGO|MONITOR_CODIGO|MONITOR_TIPO".
  static std::multiset<std::string> Rows(const std::string& database) {
    // The query sets no order and a multiset needs none, yet it keeps repeats, so a row written
    // twice makes a comparison fail.
    data::Connection conn(database);
    const MemTable t = conn.Query("select HOLDING, FUNCIONARIO_CODIGO, MONITOR_CODIGO, MONITOR_TIPO from TMONITORAMENTO");
    std::multiset<std::string> rows;
    for (size_t r = 0; r < t.RowCount(); ++r)
      rows.insert(t.Get(r, 0).AsString() + "|" + t.Get(r, 1).AsString() + "|" + t.Get(r, 2).AsString() + "|" +
                  t.Get(r, 3).AsString());
    return rows;
  }
  // The employee code of the row is the Codigo of the entry, the one who watches; the monitor code
  // is the watched employee or machine. The type is not in the filter, so the tests use numbers
  // that differ between the two.
  static TDateTime Stamp(const std::string& database, int funcionario, int monitor) {
    data::Connection conn(database);
    return conn
        .QueryValue("select DATA_HORA from TMONITORAMENTO where FUNCIONARIO_CODIGO = :F and MONITOR_CODIGO = :M",
                    {{"F", funcionario}, {"M", monitor}})
        .AsDateTime();
  }
  // Atomic because the registry reads the clock from several threads at once in the concurrent
  // test.
  std::atomic<TDateTime> now_{kT0};
  std::string holdingA_, holdingB_;
};

// A row holds one target: the employee as type F if there is one, otherwise the machine as type M.
// The first entry names both 15 and 22 and gives "3|15|F"; the second has a blank employee and
// gives "3|22|M".
TEST_F(ControlePersistence, EachEntryLandsInItsOwnPlantDatabase) {
  const std::string& a = holdingA_;
  const std::string& b = holdingB_;
  const std::string user = "VYNCONNECT_" + a;
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(Persisted(user, 3, a, "15", "22")));  // employee first
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(Persisted(user, 3, a, " ", "22")));   // blank: the machine
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(Persisted(user, 4, b, "", "22")));
  // The flag as passed decides, not the user name.
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(Persisted(a + "_VYN_VISION_1", 5, a, "", "30")));
  // Passed as a dashboard: kept in memory, never written.
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(Watch("VYNCONNECT_" + b, 6, b, "", "31")));
  EXPECT_EQ(ControleMonitoramentoMaquina::GetAll(b).size(), 2u);

  EXPECT_EQ(Rows(a), (std::multiset<std::string>{a + "|3|15|F", a + "|3|22|M", a + "|5|30|M"}));
  EXPECT_EQ(Rows(b), (std::multiset<std::string>{b + "|4|22|M"}));
  EXPECT_NEAR(Stamp(a, 3, 15), kT0, 1e-8);

  // Registering again refreshes the row's time; a second registration of
  // another device for the same code and machine shares the row.
  now_ = kT0 + 1;
  EXPECT_TRUE(ControleMonitoramentoMaquina::Update(Persisted(user, 3, a, "15", "22")));
  // Another device is a new key in memory, hence false, but the device is not part of the row.
  // Code 3 and employee 15 lead to the existing row, so the table stays at three.
  RMonitoramentoMaquina otherDevice = Persisted(user, 3, a, "15", "");
  otherDevice.Dispositivo = "TABLET";
  EXPECT_FALSE(ControleMonitoramentoMaquina::Update(otherDevice));
  EXPECT_EQ(Rows(a).size(), 3u);
  EXPECT_NEAR(Stamp(a, 3, 15), kT0 + 1, 1e-8);
  EXPECT_NEAR(Stamp(a, 3, 22), kT0, 1e-8);
}

// The ages are days before the clock of the test, and 0.01 day is about 14 minutes. A single
// Update removes the rows of 30.01 and 400 days, although their holding and codes have nothing to
// do with the new entry; the row of 29.99 days stays.
TEST_F(ControlePersistence, RowsOlderThanThirtyDaysGo) {
  const std::string& a = holdingA_;
  {
    data::Connection conn(a);
    for (const auto& [codigo, age] : std::vector<std::pair<int, double>>{{100, 30.01}, {101, 29.99}, {102, 400}})
      conn.Execute("insert into TMONITORAMENTO values (:H, :C, 1, 'M', :D)",
                   {{"H", "OLD"}, {"C", codigo}, {"D", Value::FromDateTime(kT0 - age)}});
  }
  ControleMonitoramentoMaquina::Update(Persisted("OLD_" + a, 1, a, "", "1"));
  EXPECT_EQ(Rows(a), (std::multiset<std::string>{"OLD|101|1|M", a + "|1|1|M"}));
}

// Update changes the registry first and the database second, so an exception does not undo the
// registration. A non-blank employee is used even if it is no number: "7x" fails and does not fall
// back to machine 12. 99999999999 fails because it exceeds the 32-bit range.
TEST_F(ControlePersistence, FailuresRaiseAfterTheEntryIsRegistered) {
  const std::string user = "ERR_" + holdingA_;
  const struct {
    std::string holding, funcionario, maquina;
    bool databaseError;
  } cases[] = {
      {holdingA_, "", "abc", false},
      {holdingA_, "", "", false},
      {holdingA_, "7x", "12", false},
      {holdingA_, "99999999999", "", false},
      {"NO_SUCH_DEFINITION_" + holdingA_, "", "12", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const RMonitoramentoMaquina e = Persisted(user, ++n, c.holding, c.funcionario, c.maquina);
    if (c.databaseError)
      EXPECT_THROW(ControleMonitoramentoMaquina::Update(e), data::DatabaseError) << c.holding;
    else
      EXPECT_THROW(ControleMonitoramentoMaquina::Update(e), std::invalid_argument) << c.funcionario << "/" << c.maquina;
    // Other tests use these small codes too, so the entry is looked up by its user name instead of
    // by the number of results.
    const auto stored = ControleMonitoramentoMaquina::GetByCodigo(n);
    EXPECT_TRUE(std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.UserName == user; }) !=
                stored.end())
        << c.maquina;
  }
  EXPECT_EQ(ControleMonitoramentoMaquina::GetByUserName(user).size(), std::size(cases));
  EXPECT_TRUE(Rows(holdingA_).empty());
  // A missing table is a database error too.
  data::Connection(holdingB_).Execute("drop table TMONITORAMENTO");
  EXPECT_THROW(ControleMonitoramentoMaquina::Update(Persisted(user, 1, holdingB_, "", "1")), data::DatabaseError);
  // Five entries from the cases and one from the dropped table, which was registered as well
  // before its write failed.
  EXPECT_EQ(ControleMonitoramentoMaquina::DeleteByUserName(user), static_cast<int>(std::size(cases)) + 1);
}

// Four threads share each holding and write the same five machines under code 50. The user name is
// not part of the row, so 160 calls must end in five rows for each database, with neither a
// duplicate nor a key error when two threads insert the same row at once.
TEST_F(ControlePersistence, ConcurrentRegistrationsWriteEachRowOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::string& holding = t % 2 ? holdingB_ : holdingA_;
      for (int i = 0; i < 20; ++i) {
        try {
          // Threads of one holding share five keys of the table.
          ControleMonitoramentoMaquina::Update(
              Persisted("CONC_" + std::to_string(t), 50, holding, "", std::to_string(i % 5)));
        } catch (const std::exception&) {
          // An exception that leaves a thread function ends the whole program, so it is counted
          // here and checked after the join.
          ++errors;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  std::multiset<std::string> wantA, wantB;
  for (int m = 0; m < 5; ++m) {
    wantA.insert(holdingA_ + "|50|" + std::to_string(m) + "|M");
    wantB.insert(holdingB_ + "|50|" + std::to_string(m) + "|M");
  }
  EXPECT_EQ(Rows(holdingA_), wantA);
  EXPECT_EQ(Rows(holdingB_), wantB);
  // The rows are shared but the registry entries are not: each thread has its own user with five
  // entries, which would otherwise stay for the tests that follow.
  for (int t = 0; t < 8; ++t) ControleMonitoramentoMaquina::DeleteByUserName("CONC_" + std::to_string(t));
}

}  // namespace
}  // namespace vyn
