/*
 * Checks how components own, notify and free one another, and how errors are worded and routed
 * with their help. Probe writes its destruction and the notifications it hears into a vector held
 * by the test, so the order of events can be compared as one list. That vector is declared ahead
 * of the probes, since their destructors still write to it. The later tests cover the destroying
 * state, failed assignment, error texts, the replaceable exception handler and state sets.
 */
#include "platform/db/Component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "platform/text/Exception.h"

namespace {

using namespace platform;

// A component that logs its destruction and the notifications it hears.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string tag, std::vector<std::string>& log)
        : TComponent(owner), Tag(std::move(tag)), Log(log) {}
    ~Probe() override {
        Destroying();
        Log.push_back("~" + Tag);
    }
    std::string ClassName() const override { return "Probe"; }
    void Notification(TComponent* c, TOperation op) override {
        // While the base constructor or destructor of c runs, c is no Probe, so the cast yields
        // null and the log shows a question mark instead of a tag.
        auto* p = dynamic_cast<Probe*>(c);
        Log.push_back(Tag + (op == opInsert ? " +" : " -") + (p ? p->Tag : std::string("?")));
        TComponent::Notification(c, op);
    }
    std::string Tag;
    std::vector<std::string>& Log;
};

TEST(ComponentTest, OwnerDestroysItsComponentsLastAddedFirst) {
    std::vector<std::string> log;
    {
        Probe owner(nullptr, "O", log);
        new Probe(&owner, "A", log);
        new Probe(&owner, "B", log);
        new Probe(&owner, "C", log);
        EXPECT_EQ(owner.ComponentCount(), 3);
        EXPECT_EQ(owner.Components(0)->Owner(), &owner);
        log.clear();
    }
    // ~O comes first because the owner's destructor body runs before its components are freed; by
    // then its Probe override is gone, so no removals are logged for O.
    EXPECT_EQ(log, (std::vector<std::string>{"~O", "~C", "~B", "~A"}));
}

TEST(ComponentTest, ComponentDestroyedEarlyLeavesItsOwnerAndSiblingsHear) {
    std::vector<std::string> log;
    Probe owner(nullptr, "O", log);
    auto* a = new Probe(&owner, "A", log);
    auto* b = new Probe(&owner, "B", log);
    // A component under construction is still a bare TComponent to the others.
    EXPECT_EQ(log, (std::vector<std::string>{"O +?", "O +?", "A +?"}));
    log.clear();
    delete a;
    EXPECT_EQ(log, (std::vector<std::string>{"~A", "O -?", "B -?"}));
    ASSERT_EQ(owner.ComponentCount(), 1);
    // The list closes up: B moves from index 1 to 0, and index 1 is now out of range.
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_THROW(owner.Components(1), EListError);
}

TEST(ComponentTest, ComponentRefusedByItsOwnerIsFreedOnce) {
    struct Refusing : TComponent {
        Refusing() : TComponent(nullptr) {}
        void Notification(TComponent* c, TOperation op) override {
            // The throw leaves the TComponent constructor, so the language releases the new
            // object's memory. The owner must not keep its pointer, or it would free the object a
            // second time when it is destroyed itself.
            if (op == opInsert) throw EDatabaseError(u"refused");
            TComponent::Notification(c, op);
        }
    };
    Refusing owner;
    EXPECT_THROW(new TComponent(&owner), EDatabaseError);
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(ComponentTest, FreeNotificationReportsWhicheverSideGoesFirst) {
    for (bool firstGoesFirst : {true, false}) {
        std::vector<std::string> log;
        auto x = std::make_unique<Probe>(nullptr, "X", log);
        auto y = std::make_unique<Probe>(nullptr, "Y", log);
        // One call links both ways: x was asked, yet y hears of x going and x hears of y going.
        x->FreeNotification(y.get());
        if (firstGoesFirst) {
            x.reset();
            EXPECT_EQ(log, (std::vector<std::string>{"~X", "Y -?"}));
            log.clear();
            y.reset();  // the link went with X: nobody is told
            EXPECT_EQ(log, (std::vector<std::string>{"~Y"}));
        } else {
            y.reset();
            EXPECT_EQ(log, (std::vector<std::string>{"~Y", "X -?"}));
            log.clear();
            x.reset();
            EXPECT_EQ(log, (std::vector<std::string>{"~X"}));
        }
    }
}

TEST(ComponentTest, RemovedFreeNotificationIsSilent) {
    std::vector<std::string> log;
    auto x = std::make_unique<Probe>(nullptr, "X", log);
    auto y = std::make_unique<Probe>(nullptr, "Y", log);
    x->FreeNotification(y.get());
    // Undone from the other side: x made the link, y removes it, and y then hears nothing when x
    // goes.
    y->RemoveFreeNotification(x.get());
    x.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"~X"}));
}

TEST(ComponentTest, DestroyingMarksTheState) {
    struct Marked : TComponent {
        explicit Marked(bool& seen) : TComponent(nullptr), Seen(seen) {}
        ~Marked() override {
            Destroying();
            // Read inside the destructor and stored through the reference, because the object
            // cannot be asked once it is gone.
            Seen = ComponentState().Contains(csDestroying);
        }
        bool& Seen;
    };
    bool seen = false;
    { Marked m(seen); EXPECT_TRUE(m.ComponentState().Empty()); }
    EXPECT_TRUE(seen);
}

TEST(ComponentTest, AssignOfTheBaseNamesBothClasses) {
    std::vector<std::string> log;
    Probe a(nullptr, "A", log);
    TComponent b(nullptr);
    try {
        // The message names the source class first and the target second; a null source is worded
        // as nil.
        b.Assign(&a);
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Cannot assign a Probe to a TComponent");
    }
    try {
        b.Assign(nullptr);
        FAIL();
    } catch (const EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Cannot assign a nil to a TComponent");
    }
}

TEST(ComponentTest, DatabaseErrorNamesTheComponent) {
    TComponent named(nullptr);
    named.SetName(u"T1");
    TComponent unnamed(nullptr);
    struct Case {
        const TComponent* Component;
        std::u16string Expected;
    } cases[] = {
        {&named, u"T1: Field 'X' not found"},
        {&unnamed, u"Field 'X' not found"},
        {nullptr, u"Field 'X' not found"},
    };
    for (const Case& c : cases) {
        try {
            DatabaseErrorFmt(u"Field '%s' not found", {u"X"}, c.Component);
            FAIL();
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.Expected);
        }
    }
    try {
        // The text argument does not fit %d, so formatting fails; the error is still raised, with
        // the raw pattern behind the name prefix.
        DatabaseErrorFmt(u"Value %d", {u"not a number"}, &named);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"T1: Value %d");  // the pattern as it is
    }
    EXPECT_THROW(DatabaseError(u"x"), EDatabaseError);
}

TEST(ComponentTest, HandleExceptionGoesToTheInstalledHandler) {
    TComponent sender(nullptr);
    std::vector<std::string> seen;
    // The handler captures locals by reference, so the previous one, returned here, has to be put
    // back before the test ends.
    TExceptionHandler previous = SetExceptionHandler([&](TPersistent* s, const std::exception& e) {
        seen.push_back(std::string(s == &sender ? "sender: " : "other: ") + e.what());
    });
    HandleException(&sender, EDatabaseError(u"Größe"));
    SetExceptionHandler(previous);
    EXPECT_EQ(seen, (std::vector<std::string>{"sender: Größe"}));
    testing::internal::CaptureStderr();
    HandleException(nullptr, EDatabaseError(u"to stderr"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST(ComponentTest, SmallSetOperations) {
    TComponentState s{csLoading};
    EXPECT_TRUE(s.Contains(csLoading));
    EXPECT_FALSE(s.Contains(csDestroying));
    // Both calls change s and can be chained: {csLoading} becomes {csLoading, csDestroying}, then
    // {csDestroying}.
    s.Include(csDestroying).Exclude(csLoading);
    EXPECT_EQ(s, TComponentState{csDestroying});
    EXPECT_EQ((TComponentState{csLoading, csDesigning} * TComponentState{csDesigning}), TComponentState{csDesigning});
    EXPECT_EQ((TComponentState{csLoading, csDesigning} - TComponentState{csDesigning}), TComponentState{csLoading});
}

}  // namespace
