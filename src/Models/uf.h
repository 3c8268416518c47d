#pragma once

#include "ModelList.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One state (UF) of the gateway's catalogue.
class TUFModel
{
public:
    const QString &Descricao() const { return FDescricao; }
    void setDescricao(const QString &AValue) { FDescricao = AValue; }
    const QString &Sigla() const { return FSigla; }
    void setSigla(const QString &AValue) { FSigla = AValue; }

private:
    QString FDescricao; // "DESCRICAO"
    QString FSigla;     // "ENT_UF"
};

using TUFModels = std::vector<std::unique_ptr<TUFModel>>;

class IDefaulModelList
{
public:
    virtual ~IDefaulModelList() = default;
    virtual std::vector<TUFModel *> ufs() const = 0;
    virtual void setUfs(TUFModels AValue) = 0;
    virtual TUFModel *add() = 0;
};

// The states, owned (held as "ufs"). The models stay where they are until the list is destroyed.
class TUFModelList : public ModelList<TUFModel, IDefaulModelList>
{
public:
    std::vector<TUFModel *> ufs() const override { return models(); }
    void setUfs(TUFModels AValue) override { setModels(std::move(AValue)); }
};
