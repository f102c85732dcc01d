/*
 * Checks how components own, name and notify one another. Recorders write the notifications they
 * get and their own destruction into a static journal, and the tests compare its entries in order.
 * The remaining tests look at the owner's list, the rules for names and the state flags.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "test_components.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;

class ComponentTest : public ::testing::Test {
protected:
    // The journal is static and outlives a test, so entries of the previous one are dropped here.
    ComponentTest() { TRecorder::Journal().clear(); }
    TRecorder* Make(TComponent* owner, const std::string& name) {
        auto* r = new TRecorder(owner);
        // The name is set after construction, so the insert notice sent by the constructor still
        // carries an empty name, as in "A insert ".
        r->SetName(name);
        return r;
    }
};

TEST_F(ComponentTest, OwnerDestroysOwnedComponentsLastFirst) {
    auto* owner = new TRecorder(nullptr);
    Make(owner, "A");
    Make(owner, "B");
    // Drops the notices from building the tree, so that just the destruction is compared.
    TRecorder::Journal().clear();
    delete owner;
    // The owner's own destructor body runs first, then the base destroys what it owns.
    EXPECT_THAT(TRecorder::Journal(), ElementsAre("destroyed ", "destroyed B", "destroyed A"));
}

TEST_F(ComponentTest, InsertAndRemoveAreToldToEveryOwnedComponent) {
    THost host;
    auto* a = Make(&host, "A");
    auto* b = new TRecorder(&host);
    b->SetName("B");
    // A newcomer is told of itself while still under construction, so only A reacts to B.
    EXPECT_THAT(TRecorder::Journal(), ElementsAre("A insert "));
    TRecorder::Journal().clear();
    // Deleting an owned component directly also takes it off the host's list; otherwise the host
    // would delete it a second time.
    delete a;
    EXPECT_THAT(TRecorder::Journal(), ElementsAre("destroyed A", "B remove A"));
    EXPECT_THAT(host.Components(), ElementsAre(b));
}

TEST_F(ComponentTest, NamesMustBeIdentifiersAndUniqueAmongSiblings) {
    THost host;
    auto* a = Make(&host, "Alpha");
    auto* b = Make(&host, "Beta");
    EXPECT_THROW(b->SetName("ALPHA"), Exception);
    EXPECT_THROW(b->SetName("1x"), Exception);
    EXPECT_THROW(b->SetName("a b"), Exception);
    // A refused name leaves the old one in place.
    EXPECT_EQ(b->Name(), "Beta");
    b->SetName("beta");  // a change of case only is no clash with itself
    b->SetName("");
    EXPECT_EQ(host.FindComponent("alpha"), a);
    // b has an empty name by now, yet searching for an empty name finds nothing.
    EXPECT_EQ(host.FindComponent(""), nullptr);
}

TEST_F(ComponentTest, DesigningIsInheritedAtConstructionAndLoadedClearsLoading) {
    THost host;
    // Must come before Make, since the flag is taken over from the owner at construction.
    host.IncludeState(TComponentStateFlag::csDesigning);
    TRecorder* r = Make(&host, "R");
    EXPECT_TRUE(r->ComponentState().Contains(TComponentStateFlag::csDesigning));
    r->IncludeState(TComponentStateFlag::csLoading);
    r->Loaded();
    EXPECT_FALSE(r->ComponentState().Contains(TComponentStateFlag::csLoading));
}

TEST_F(ComponentTest, InsertingIntoAnotherOwnerMovesOwnership) {
    THost first;
    THost second;
    TRecorder* r = Make(&first, "R");
    second.InsertComponent(r);
    // With r in both lists, both hosts would delete it when the test ends.
    EXPECT_TRUE(first.Components().empty());
    EXPECT_EQ(r->Owner(), &second);
}

}  // namespace
}  // namespace zoda::testing
