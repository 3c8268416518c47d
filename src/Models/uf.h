#pragma once

#include <QString>

#include <memory>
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

// The states, owned. The models stay where they are until the list is destroyed.
class TUFModelList : public IDefaulModelList
{
public:
    std::vector<TUFModel *> ufs() const override; // the models themselves, in order
    void setUfs(TUFModels AValue) override;       // takes the given models in place of the held ones
    TUFModel *add() override;                     // a new empty model at the end

private:
    TUFModels Fufs; // "ufs"
};
