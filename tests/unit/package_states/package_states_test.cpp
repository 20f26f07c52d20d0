// Package states of volumes made by orvia-mkofs: the activated-packages
// lists, the old state directories and the system package of each state.
#include <gtest/gtest.h>
#include <string.h>

#include "firmware/Machine.h"
#include "loader/PackageVolumeInfo.h"
#include "support/LoaderLog.h"
#include "support/OfsTreeVolume.h"
#include "support/TestSupport.h"

namespace
{

using Tree = test::OfsTreeVolume::Tree;
using Volume = test::OfsTreeVolume;
using test::log_contains;

// Holds a state as owned strings, so a whole list of states can be compared with one EXPECT_EQ and
// still be printed. A null name or null system package becomes an empty string here, so this form
// cannot tell null from empty; tests that care ask the state itself.
struct StateSummary {
    std::string name;
    std::string displayName;
    std::string systemPackage;

    // The comparison of two vectors of summaries uses this, member by member, so one differing
    // display name is enough to fail the whole list.
    bool operator==(const StateSummary&) const = default;
};

// gtest finds this by argument-dependent lookup, which is why it sits in the same namespace as the
// struct. A failed list comparison then shows the three strings instead of raw bytes.
void PrintTo(const StateSummary& s, std::ostream* os)
{
    *os << "{" << s.name << ", " << s.displayName << ", " << s.systemPackage << "}";
}

// Keeps the order of the linked list in the vector, so that comparing with an expected vector
// checks the sorting as well as the contents.
std::vector<StateSummary> summary(const PackageVolumeInfo& info)
{
    std::vector<StateSummary> states;
    for (PackageVolumeState* state = info.GetStates().First(); state != nullptr;
         state = PackageVolumeStateList::GetNext(state)) {
        // A std::string must not be built from a null pointer. The latest state has a null name
        // and a state may have no system package, so both are tested first; the display name needs
        // no test because even a state without a name reports "Latest state".
        states.push_back({state->Name() != nullptr ? state->Name() : "", state->DisplayName(),
                          state->SystemPackage() != nullptr ? state->SystemPackage() : ""});
    }
    return states;
}

// SetTo with the volume's "system" directory and "packages", as the boot
// volume does.
status_t set_to_system(const Volume& volume, PackageVolumeInfo& info)
{
    // A volume without a root is reported as STATUS_NO_INIT, a status that no case expects, so it
    // shows up as a mismatch.
    if (volume.Root() == nullptr)
        return STATUS_NO_INIT;
    Node* system = volume.Root()->Lookup("system", true);
    if (system == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    status_t status = info.SetTo(static_cast<Directory*>(system), "packages");
    // The reference from Lookup is given back whether SetTo worked or not, which is why the status
    // is kept in a local first. The info is used after this, so it must not lean on this
    // reference.
    system->Release();
    return status;
}

// Counted from the volume root, as tree keys are, while SetTo gets "packages" counted from the
// system directory.
const char* const kList = "system/packages/administrative/activated-packages";

// The status is the one SetTo must return. A null systemPackage means that the state must have
// none, and the latest state itself is expected in either case.
struct LatestCase {
    const char* name;
    Tree tree;
    status_t status;
    const char* systemPackage;
};

void PrintTo(const LatestCase& c, std::ostream* os)
{
    *os << c.name;
}

// For 200 lines this gives 10 * 13 + 90 * 14 + 100 * 15 = 2890 bytes, and none of the names begins
// with "orvia", so the wanted line comes only after all of them.
std::string other_packages(int count)
{
    std::string lines;
    for (int i = 0; i < count; i++)
        lines += "other-" + std::to_string(i) + ".fpkg\n";
    return lines;
}

class LatestState : public testing::TestWithParam<LatestCase>
{
};

TEST_P(LatestState, FindsTheSystemPackage)
{
    // Locals go away in reverse order: the info first, then the volume, then its directory and the
    // machine last. Keep the declarations in this order so that the states are dropped while the
    // volume still exists.
    sim::Machine machine;
    test::TempDir dir;
    Volume volume(dir, GetParam().tree);
    ASSERT_NE(volume.Root(), nullptr);
    PackageVolumeInfo info;
    // Checked with EXPECT so that the test goes on after a failing status: a missing system
    // package still leaves the latest state in the list, and the checks below look at it.
    EXPECT_EQ(set_to_system(volume, info), GetParam().status);
    PackageVolumeState* latest = info.GetStates().First();
    ASSERT_NE(latest, nullptr);
    // The null name is what marks the latest state; old states carry the name of their directory.
    EXPECT_EQ(latest->Name(), nullptr);
    EXPECT_STREQ(latest->DisplayName(), "Latest state");
    if (GetParam().systemPackage != nullptr)
        EXPECT_STREQ(latest->SystemPackage(), GetParam().systemPackage);
    else
        EXPECT_EQ(latest->SystemPackage(), nullptr);
}

// A line counts when "orvia" is followed by "-" or "." and the line ends in ".fpkg", so
// "orvia_devel-1.fpkg" and "orvia-1.fpkg.bak" are passed over. Once such a line is found the list
// decides: with orvia-1 listed and only orvia-2 present the result is an error, not orvia-2. The
// directory is searched only when the list yields no line, as with an unterminated "orvia-5.fpkg"
// or 800 bytes without a line end. In SplitAcrossTwoPortions the wanted line starts at offset 760,
// after 759 letters and a line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatestState,
    testing::Values(LatestCase{"ListedBesideADevelPackage",
                               {{kList, "orvia_devel-1.fpkg\norvia-1.fpkg\n"},
                                {"system/packages/orvia-1.fpkg", "p"},
                                {"system/packages/orvia_devel-1.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-1.fpkg"},
                    LatestCase{"PlainName",
                               {{kList, "orvia.fpkg\n"}, {"system/packages/orvia.fpkg", "p"}},
                               STATUS_OK,
                               "orvia.fpkg"},
                    // Portions of the list are read one after the other.
                    LatestCase{"FarDownALongList",
                               {{kList, other_packages(200) + "orvia-7.fpkg\n"},
                                {"system/packages/orvia-7.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-7.fpkg"},
                    // The line starts 9 bytes before the end of the first portion.
                    LatestCase{"SplitAcrossTwoPortions",
                               {{kList, std::string(759, 'y') + "\norvia-7.fpkg\n"},
                                {"system/packages/orvia-1.fpkg", "p"},
                                {"system/packages/orvia-7.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-7.fpkg"},
                    LatestCase{"ListedButMissing",
                               {{kList, "orvia-1.fpkg\n"}, {"system/packages/orvia-2.fpkg", "p"}},
                               STATUS_ENTRY_NOT_FOUND,
                               nullptr},
                    LatestCase{"ListedAsADirectory",
                               {{kList, "orvia-1.fpkg\n"}, {"system/packages/orvia-1.fpkg/", ""}},
                               STATUS_ENTRY_NOT_FOUND,
                               nullptr},
                    // Unusable lists: the directory's first system package is taken.
                    LatestCase{"NoList",
                               {{"system/packages/a.fpkg", "p"},
                                {"system/packages/orvia-3.fpkg", "p"},
                                {"system/packages/orvia-9.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-3.fpkg"},
                    LatestCase{"NoQualifyingLine",
                               {{kList, "orvia-1.fpkg.bak\norvia\norvia_x.fpkg\n.fpkg\n"},
                                {"system/packages/orvia-2.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-2.fpkg"},
                    LatestCase{"LastLineWithoutLineEnd",
                               {{kList, "orvia-5.fpkg"},
                                {"system/packages/orvia-1.fpkg", "p"},
                                {"system/packages/orvia-5.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-1.fpkg"},
                    LatestCase{"OverlongLine",
                               {{kList, std::string(800, 'x') + "\norvia-5.fpkg\n"},
                                {"system/packages/orvia-1.fpkg", "p"},
                                {"system/packages/orvia-5.fpkg", "p"}},
                               STATUS_OK,
                               "orvia-1.fpkg"},
                    LatestCase{
                        "ListIsADirectory",
                        {{std::string(kList) + "/", ""}, {"system/packages/orvia-1.fpkg", "p"}},
                        STATUS_OK,
                        "orvia-1.fpkg"},
                    LatestCase{"NothingAnywhere",
                               {{"system/packages/other.fpkg", "p"}},
                               STATUS_ENTRY_NOT_FOUND,
                               nullptr}),
    [](const testing::TestParamInfo<LatestCase>& info) { return info.param.name; });

// A missing packages directory is a harder failure than a missing system package: the list stays
// empty, without even a latest state.
TEST(LatestState, NoPackagesDirectoryFailsSetTo)
{
    sim::Machine machine;
    test::TempDir dir;
    Volume volume(dir, {{"system/kernel_x86_64", "k"}});
    ASSERT_NE(volume.Root(), nullptr);
    PackageVolumeInfo info;
    // Old states can be loaded only after a successful SetTo; before it the call has no packages
    // directory to work on and returns STATUS_ERROR.
    EXPECT_EQ(info.LoadOldStates(), STATUS_ERROR);
    EXPECT_EQ(info.SetTo(volume.Root(), "system/packages"), STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(log_contains("PackageVolumeInfo::SetTo(): failed to open packages directory: "));
    EXPECT_TRUE(info.GetStates().IsEmpty());
}

// The system package of an old state is looked for in its own directory, then in the newer states
// and at last in the packages directory of the latest one, because a state directory holds only
// what changed.
TEST(OldStates, SortedNewestFirstEachWithItsSystemPackage)
{
    sim::Machine machine;
    test::TempDir dir;
    const std::string admin = "system/packages/administrative/";
    // Six directories stand beside the list, and three of them become states. The "broken" one
    // lists orvia-9, which is nowhere on the volume, "nolist" has a package but no list, and
    // "elsewhere" has a usable list but lacks the "state_" prefix.
    Volume volume(dir,
                  {
                      {"system/packages/orvia-3.fpkg", "3"},
                      {admin + "activated-packages", "orvia-3.fpkg\n"},
                      {admin + "state_2022-06-01_10:00:00/activated-packages", "orvia-2.fpkg\n"},
                      {admin + "state_2022-06-01_10:00:00/orvia-2.fpkg", "2"},
                      // Unchanged since the next newer state.
                      {admin + "state_2022-01-01/activated-packages", "orvia-2.fpkg\n"},
                      // Unchanged since the latest state.
                      {admin + "state_2021-12-31/activated-packages", "orvia-3.fpkg\n"},
                      {admin + "state_2021-01-01_broken/activated-packages", "orvia-9.fpkg\n"},
                      {admin + "state_2020_nolist/orvia-1.fpkg", "1"},
                      {admin + "elsewhere/activated-packages", "orvia-3.fpkg\n"},
                  });
    PackageVolumeInfo info;
    ASSERT_EQ(set_to_system(volume, info), STATUS_OK);
    // Succeeds although some directories are dropped: one bad state must not cost the others.
    ASSERT_EQ(info.LoadOldStates(), STATUS_OK);
    // Paths count from the packages directory. state_2022-01-01 has no orvia-2 of its own and so
    // points into the directory of the newer state, while state_2021-12-31 finds orvia-3 directly
    // in packages. The empty first name stands for the null name of the latest state.
    std::vector<StateSummary> expected = {
        {"", "Latest state", "orvia-3.fpkg"},
        {"state_2022-06-01_10:00:00", "2022-06-01 10:00:00",
         "administrative/state_2022-06-01_10:00:00/orvia-2.fpkg"},
        {"state_2022-01-01", "2022-01-01", "administrative/state_2022-06-01_10:00:00/orvia-2.fpkg"},
        {"state_2021-12-31", "2021-12-31", "orvia-3.fpkg"},
    };
    EXPECT_EQ(summary(info), expected);
    // The scan did see this directory, yet it has no entry in the expected list.
    EXPECT_TRUE(log_contains("  old state directory \"state_2020_nolist\"\n"));
    EXPECT_TRUE(log_contains("PackageVolumeInfo::LoadOldStates(): failed to init state "
                             "\"state_2021-01-01_broken\": "));
}

// Old states are optional. Without the administrative directory the call logs the failure but
// returns STATUS_OK, and the latest state found by SetTo stays as it was.
TEST(OldStates, NoAdministrativeDirectoryLeavesTheLatestStateAlone)
{
    sim::Machine machine;
    test::TempDir dir;
    Volume volume(dir, {{"system/packages/orvia.fpkg", "p"}});
    PackageVolumeInfo info;
    ASSERT_EQ(set_to_system(volume, info), STATUS_OK);
    EXPECT_EQ(info.LoadOldStates(), STATUS_OK);
    std::vector<StateSummary> expected = {{"", "Latest state", "orvia.fpkg"}};
    EXPECT_EQ(summary(info), expected);
    EXPECT_TRUE(log_contains("failed to open administrative directory: "));
}

TEST(PackageVolumeState, NamesPathsAndOrder)
{
    // One leading "state_" is dropped and the remaining underscores become spaces: "state_state_x"
    // loses its first part and turns "state_x" into "state x". A name without the prefix, such as
    // "old_one", only has its underscore replaced.
    struct Case {
        const char* name;
        const char* displayName;
    } cases[] = {
        {"state_2021-05-01_12:00:00", "2021-05-01 12:00:00"},
        {"state_", ""},
        {"old_one", "old one"},
        {"state_state_x", "state x"},
    };
    for (const Case& c : cases) {
        PackageVolumeState state;
        ASSERT_EQ(state.SetTo(c.name), STATUS_OK);
        EXPECT_STREQ(state.Name(), c.name);
        EXPECT_STREQ(state.DisplayName(), c.displayName);
    }

    // A null name makes a state the latest one, and SetTo accepts it with STATUS_OK.
    PackageVolumeState latest, older, newer;
    ASSERT_EQ(latest.SetTo(nullptr), STATUS_OK);
    ASSERT_EQ(older.SetTo("state_2021-12-31"), STATUS_OK);
    ASSERT_EQ(newer.SetTo("state_2022-01-01"), STATUS_OK);
    // A strict order, as sorting needs: a state is not newer than itself, and the one without a
    // name is newer than a named one.
    EXPECT_TRUE(PackageVolumeState::IsNewer(&latest, &older));
    EXPECT_FALSE(PackageVolumeState::IsNewer(&older, &latest));
    EXPECT_FALSE(PackageVolumeState::IsNewer(&latest, &latest));
    EXPECT_TRUE(PackageVolumeState::IsNewer(&newer, &older));
    EXPECT_FALSE(PackageVolumeState::IsNewer(&older, &newer));
    EXPECT_FALSE(PackageVolumeState::IsNewer(&older, &older));

    // Just large enough to cut the second path: "administrative/" takes 15 bytes, "state_20" 8 and
    // the terminating null 1, which makes 24. The first path fits whole because packages of the
    // latest state have no directory prefix.
    char path[24];
    latest.GetPackagePath("orvia-1.fpkg", path, sizeof(path));
    EXPECT_STREQ(path, "orvia-1.fpkg");
    older.GetPackagePath("orvia-1.fpkg", path, sizeof(path));
    EXPECT_STREQ(path, "administrative/state_20");

    ASSERT_EQ(older.SetSystemPackage("orvia-1.fpkg"), STATUS_OK);
    // A second call replaces the first name.
    ASSERT_EQ(older.SetSystemPackage("orvia-2.fpkg"), STATUS_OK);
    EXPECT_STREQ(older.SystemPackage(), "orvia-2.fpkg");
    // Drops the name and the system package together. With its name gone the state shows the
    // display name of a latest state.
    older.Unset();
    EXPECT_EQ(older.Name(), nullptr);
    EXPECT_EQ(older.SystemPackage(), nullptr);
    EXPECT_STREQ(older.DisplayName(), "Latest state");
}

} // namespace
