/*
 * Owns the states and lends raw pointers in stored order.
 */
#include "uf.h"

std::vector<TUFModel *> TUFModelList::ufs() const
{
    // A snapshot: states added later do not appear in it.
    std::vector<TUFModel *> result;
    result.reserve(Fufs.size());
    for (const auto &model : Fufs)
        result.push_back(model.get());
    return result;
}

void TUFModelList::setUfs(TUFModels AValue)
{
    Fufs = std::move(AValue);
}

TUFModel *TUFModelList::add()
{
    return Fufs.emplace_back(std::make_unique<TUFModel>()).get();
}
