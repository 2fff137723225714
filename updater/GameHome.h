#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manifest/HomeLayout.h"

// The game home's layout: every place the launcher names in it, with the names of
// manifest/HomeLayout.h.
//   <app>                 the installed bundle ("ZIRN.app")
//   <app>.new             the new bundle while it is assembled
//   previous.app          the installed bundle, moved aside between the two moves of a swap
//   staging/<sha256>      downloaded objects, each verified before it got its name
//   installed.json        the record of the installed build (its manifest)
//   installed.json.new    the new build's record, written before the swap
//   <record>.part         a record being written
//   trust.json            the release keys and the highest build a launcher with a root key took
//   trust.json.part       the same, being written
//   leftovers.txt         earlier bundle names whose unfinished "<app>.new" is still to be removed
//   leftovers.txt.part    the same, being written
// The home directory itself is the lock that one updating launcher holds.
class GameHome {
public:
    explicit GameHome(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path bundle(const std::string& app) const { return root_ / app; }
    std::filesystem::path building(const std::string& app) const { return root_ / HomeLayout::next(app); }
    std::filesystem::path previous() const { return root_ / HomeLayout::previous; }
    std::filesystem::path staging() const { return root_ / HomeLayout::staging; }
    std::filesystem::path staged(const std::string& sha256) const { return staging() / sha256; }
    std::filesystem::path record() const { return root_ / HomeLayout::record; }
    std::filesystem::path pendingRecord() const { return root_ / HomeLayout::next(HomeLayout::record); }
    std::filesystem::path trust() const { return root_ / HomeLayout::trust; }
    std::filesystem::path leftoverList() const { return root_ / HomeLayout::leftovers; }
    // The temporary a record is written to before it is renamed into place.
    static std::filesystem::path writing(const std::filesystem::path& record) {
        return HomeLayout::partial(record);
    }

    // What an interrupted update may leave behind, for a new bundle named `app`, and what tells of
    // bundles of earlier builds left to remove.
    std::vector<std::filesystem::path> leftovers(const std::string& app) const {
        return {previous(),     pendingRecord(),          staging(),
                building(app),  writing(pendingRecord()), writing(record()),
                leftoverList(), writing(leftoverList())};
    }

private:
    std::filesystem::path root_;
};
