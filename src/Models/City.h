#pragma once

#include "ModelList.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One municipality of a state.
class TCityModel
{
public:
    qint32 id() const { return FId; }
    void setId(qint32 AValue) { FId = AValue; }
    const QString &Descricao() const { return FDescricao; }
    void setDescricao(const QString &AValue) { FDescricao = AValue; }

private:
    qint32 FId = 0;     // "ID"
    QString FDescricao; // "DESCRICAO"
};

using TCitys = std::vector<std::unique_ptr<TCityModel>>;

class ICityList
{
public:
    virtual ~ICityList() = default;
    virtual std::vector<TCityModel *> Citys() const = 0;
    virtual void setCitys(TCitys AValue) = 0;
    virtual TCityModel *add() = 0;
};

// The municipalities, owned (held as "citys"). The models stay where they are until the list is destroyed.
class TCityList : public ModelList<TCityModel, ICityList>
{
public:
    std::vector<TCityModel *> Citys() const override { return models(); }
    void setCitys(TCitys AValue) override { setModels(std::move(AValue)); }
};
