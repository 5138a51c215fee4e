/*
 * Checks that a counted object dies on its last release, answers interface queries and keeps its
 * count right across threads. The probe reports its own destruction through a flag owned by the
 * test, which must outlive it. A successful query adds a reference, which the tests release by
 * hand or leave to a smart pointer.
 */
#include "morvex/com.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace morvex {
namespace {

// The virtual base leaves TProbe with one IInterface subobject, which keeps the casts to
// IInterface* below unambiguous.
class IProbe : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{6B1E0C3A-2F4D-4E8B-9A57-1C2D3E4F5A6B}");
  virtual int Value() = 0;
};

class TProbe : public TInterfacedObject, public IProbe {
 public:
  explicit TProbe(bool* destroyed = nullptr) : FDestroyed(destroyed) {}
  ~TProbe() override {
    if (FDestroyed) *FDestroyed = true;
  }
  int Value() override { return 7; }
  bool QueryInterface(const TGUID& iid, void** obj) override {
    // IProbe is tried first; the base then answers IInterface and fails unknown identifiers.
    return QueryAs<IProbe>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
  }

 private:
  bool* FDestroyed;
};

constexpr TGUID kUnknownIid = GuidFromString("{00000000-1111-2222-3333-444444444444}");

TEST(InterfacedObjectTest, LastReleaseDestroysAndCountsTheModuleObjects) {
  // Taken as a baseline, so objects that already exist do not matter.
  const int32_t before = ModuleObjectCount();
  bool destroyed = false;
  {
    TComPtr<TProbe> probe = MakeObj<TProbe>(&destroyed);
    EXPECT_EQ(ModuleObjectCount(), before + 1);
    EXPECT_EQ(probe->RefCount(), 1u);
    {
      TComPtr<TProbe> copy = probe;
      EXPECT_EQ(probe->RefCount(), 2u);
    }
    EXPECT_EQ(probe->RefCount(), 1u);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ModuleObjectCount(), before);
}

TEST(InterfacedObjectTest, QueryInterface) {
  TComPtr<TProbe> probe = MakeObj<TProbe>();
  void* p = reinterpret_cast<void*>(1);
  ASSERT_TRUE(probe->QueryInterface(IInterface::IID, &p));
  EXPECT_EQ(p, static_cast<IInterface*>(probe.Get()));
  EXPECT_EQ(probe->RefCount(), 2u);
  // Gives back the reference the query added; otherwise the count after the failed query would be
  // 2, not 1.
  static_cast<IInterface*>(p)->Release();

  // Starts non-null to show that a failed query clears the pointer.
  p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(probe->QueryInterface(kUnknownIid, &p));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(probe->RefCount(), 1u);

  TComPtr<IProbe> typed = Supports<IProbe>(probe);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Value(), 7);
  EXPECT_EQ(probe->RefCount(), 2u);
  EXPECT_FALSE(Supports<IProbe>(static_cast<IInterface*>(nullptr)));
}

TEST(InterfacedObjectTest, BaseAnswersOnlyIInterface) {
  class TPlain : public TInterfacedObject {};
  TComPtr<TPlain> plain = MakeObj<TPlain>();
  EXPECT_TRUE(Supports<IInterface>(static_cast<IInterface*>(plain.Get())));
  EXPECT_FALSE(Supports<IProbe>(static_cast<IInterface*>(plain.Get())));
  EXPECT_EQ(plain->RefCount(), 1u);
}

TEST(InterfacedObjectTest, CountSurvivesConcurrentCopies) {
  bool destroyed = false;
  TComPtr<TProbe> probe = MakeObj<TProbe>(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by value gives each thread its own reference, gone once the thread is joined.
    threads.emplace_back([probe] {
      for (int i = 0; i < 100000; ++i) TComPtr<TProbe> copy = probe;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(probe->RefCount(), 1u);
  probe.Reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace morvex
