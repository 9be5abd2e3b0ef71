// SarnelService: the HTTP/HTTPS JSON service of the media quality-control system.
#include "batch/BatchSubsystem.h"
#include "core/HTTPSarnelServer.h"
#include "core/poco/SSLCertificateHandler.h"
#include "pdf/PdfServiceProcess.h"
#include "update/UpdateSubsystem.h"

#include <Poco/Net/SSLManager.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    try {
        // The application object comes first, because the subsystems are handed to it and it owns
        // them from then on. SSL is initialised before the certificate handler is registered.
        sarnel::core::HTTPSarnelServer app;
        Poco::Net::initializeSSL();
        sarnel::poco::registerCertificateHandler();
        app.addSubsystem(new sarnel::batch::BatchSubsystem);
        app.addSubsystem(new sarnel::update::UpdateSubsystem);
        app.addSubsystem(new sarnel::pdf::PdfServiceProcess);
        return app.runService(argc, argv);
    } catch (const std::string& text) {
        // A thrown std::string is no std::exception and needs its own handler. Both handlers fall
        // through to the failure code below.
        std::cerr << text << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    return sarnel::core::ExitSoftware;
}
