/*
 * Owns the entities and lends them out as raw pointers.
 */
#include "entities.h"

std::vector<TEntitieModel *> TEntitieList::Entities() const
{
    std::vector<TEntitieModel *> result;
    result.reserve(FEntities.size());
    for (const auto &model : FEntities)
        result.push_back(model.get());
    return result;
}

void TEntitieList::setEntities(TEntidades AValue)
{
    FEntities = std::move(AValue);
}

TEntitieModel *TEntitieList::add()
{
    // Growth of the vector moves only the unique_ptrs, so pointers returned earlier stay valid.
    return FEntities.emplace_back(std::make_unique<TEntitieModel>()).get();
}
