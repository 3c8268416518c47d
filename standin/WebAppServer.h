#pragma once

#include "StandinEnvironment.h"

#include <QObject>

class DocumentStore;
class QHttpServer;

// Plays the web application that the popup opens:
//   GET  /                          every inbox with its documents
//   POST /documentos/<id>/lido      marks a document read, then back to /
//   GET  /download/<file>           a page standing in for the installer download
// The development copy says "Ambiente de desenvolvimento" at the top of every page.
class WebAppServer : public QObject
{
    Q_OBJECT

public:
    WebAppServer(StandinEnvironment environment, DocumentStore *store, QObject *parent = nullptr);
    ~WebAppServer() override;

    // Listens on 127.0.0.1; returns the port, or 0 when it cannot.
    quint16 listen(quint16 port);

private:
    QString banner() const;
    QString inboxPage() const;

    StandinEnvironment m_environment;
    DocumentStore *m_store;
    QHttpServer *m_server; // child: moves with us to the thread we serve on
};
