#pragma once
// Minutes per task name, as the heat grid and the year calendar keep them:
// in text order, composed and decomposed spellings being one name. A flat
// map: these come by the tens of thousands, mostly with a handful of names
// each, and one allocation per map instead of one per name keeps building
// them cheap.

#include <string>

#include <boost/container/flat_map.hpp>

#include "platform/text/TextCompare.h"

namespace horavo {

using TaskMinutes = boost::container::flat_map<std::string, double, text::TextLess>;

}  // namespace horavo
