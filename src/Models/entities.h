#pragma once

#include "ModelList.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One entity of a municipality. The catalogue fills only Nome and CodigoEntidadeSAC.
class TEntitieModel
{
public:
    const QString &Servidor() const { return FHostServidor; }
    void setServidor(const QString &AValue) { FHostServidor = AValue; }
    const QString &Nome() const { return FNome; }
    void setNome(const QString &AValue) { FNome = AValue; }
    const QString &Brasao() const { return FBrasao; }
    void setBrasao(const QString &AValue) { FBrasao = AValue; }
    qint32 Ipfixo() const { return FIpfixo; }
    void setIpfixo(qint32 AValue) { FIpfixo = AValue; }
    qint32 CodigoEntidadeSAC() const { return FCodigoEntidadeSAC; }
    void setCodigoEntidadeSAC(qint32 AValue) { FCodigoEntidadeSAC = AValue; }

private:
    QString FHostServidor;         // "SERVIDOR"
    QString FNome;                 // "ENT_NOME"
    QString FBrasao;               // "BRASAO"
    qint32 FIpfixo = 0;            // "IPFIXO"
    qint32 FCodigoEntidadeSAC = 0; // "ENT_CODIGO"
};

using TEntidades = std::vector<std::unique_ptr<TEntitieModel>>;

class IEntitieList
{
public:
    virtual ~IEntitieList() = default;
    virtual std::vector<TEntitieModel *> Entities() const = 0;
    virtual void setEntities(TEntidades AValue) = 0;
    virtual TEntitieModel *add() = 0;
};

// The entities, owned (held as "entities"). The models stay where they are until the list is destroyed.
class TEntitieList : public ModelList<TEntitieModel, IEntitieList>
{
public:
    std::vector<TEntitieModel *> Entities() const override { return models(); }
    void setEntities(TEntidades AValue) override { setModels(std::move(AValue)); }
};
