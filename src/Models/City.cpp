/*
 * Owns the municipalities through unique_ptr and lends callers raw pointers.
 */
#include "City.h"

std::vector<TCityModel *> TCityList::Citys() const
{
    std::vector<TCityModel *> result;
    result.reserve(FCitys.size());
    for (const auto &model : FCitys)
        result.push_back(model.get());
    return result;
}

void TCityList::setCitys(TCitys AValue)
{
    // Destroys the models held before, so pointers obtained earlier dangle.
    FCitys = std::move(AValue);
}

TCityModel *TCityList::add()
{
    return FCitys.emplace_back(std::make_unique<TCityModel>()).get();
}
