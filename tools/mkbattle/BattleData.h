// The demo battle's binary data, made from the model and effect writers so that no model, effect or
// picture is kept in the sources: two fighters, their bullets, the stage with its floor shadow, the
// score-tip model and the effects of the system and of each fighter.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mkbattle {

// The fighters' folder names under "players/".
const std::vector<std::string>& fighterNames();

// Every file of the battle folder: its path relative to that folder ("/" separated) and its bytes.
std::map<std::string, std::string> battleFiles();

}  // namespace mkbattle
