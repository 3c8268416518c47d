#pragma once

#include <memory>
#include <utility>
#include <vector>

// The owning array behind each catalogue list: TInterface is the list's interface (its own names for
// reading and replacing the models, and add()); the list class maps those names to models() and
// setModels(). The models stay where they are until they are replaced or the list is destroyed.
template<class TModel, class TInterface>
class ModelList : public TInterface
{
public:
    using Models = std::vector<std::unique_ptr<TModel>>;

    ModelList() = default;
    ModelList(ModelList &&) = default;
    ModelList &operator=(ModelList &&) = default;

    ~ModelList() override
    {
        // Freed in array order, first model first.
        for (auto &model : m_models)
            model.reset();
    }

    // A new empty model at the end.
    TModel *add() override { return m_models.emplace_back(std::make_unique<TModel>()).get(); }

protected:
    // The models themselves, in order.
    std::vector<TModel *> models() const
    {
        std::vector<TModel *> result;
        result.reserve(m_models.size());
        for (const auto &model : m_models)
            result.push_back(model.get());
        return result;
    }

    // Takes the given models in place of the held ones.
    void setModels(Models models) { m_models = std::move(models); }

private:
    Models m_models;
};
