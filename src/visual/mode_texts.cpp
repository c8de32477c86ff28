/*
 * Formats a saved best by the mode's record kind, passing scores and times to the number writers
 * in numbers.hpp.
 */
#include "visual/mode_texts.hpp"

#include "visual/numbers.hpp"

namespace nyrel {

std::string best_text(Mode mode, const Best& best) {
    switch (rules(mode).record) {
    case Record::Score: return six_digits(best.score);
    case Record::Time: return best.time ? clock(*best.time) : std::string("--:--");
    case Record::None: return std::string();
    }
    return std::string();
}

}  // namespace nyrel
