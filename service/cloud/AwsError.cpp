/*
 * Turns a failed cloud call into log text: the XML error document supplies code and message, and
 * the reply's headers fill in a request id the document lacks. A reply without an error document
 * still gives a text, with those fields empty.
 */
#include "cloud/AwsError.h"

#include "cloud/XmlReply.h"

namespace sarnel::cloud {

AwsErrorInfo parseAwsError(const std::string& body) {
    AwsErrorInfo info;
    auto doc = xml::parse(body);
    if (!doc) return info;
    auto* error = xml::find(doc, "Error");
    if (!error) return info;
    info.code = xml::childText(error, "Code");
    info.message = xml::childText(error, "Message");
    info.requestId = xml::childText(error, "RequestId");
    // S3 puts the id inside the Error element, STS beside it under the root element.
    if (info.requestId.empty())
        info.requestId = xml::childText(doc->documentElement(), "RequestId");
    return info;
}

std::string awsErrorText(const HttpResult& result) {
    // Status 0 means the HTTP exchange did not complete, so no reply is parsed and the text shows
    // -1 with the transport's own message.
    if (result.status == 0)
        return "HTTP response code: -1\nResolved remote host IP address: " + result.remoteAddress +
               "\nException name: NetworkError\nError message: " + result.transportError;
    AwsErrorInfo info = parseAwsError(result.body);
    std::string requestId = info.requestId;
    if (requestId.empty()) requestId = result.header("x-amz-request-id");
    if (requestId.empty()) requestId = result.header("x-amzn-requestid");
    std::string text = "HTTP response code: " + std::to_string(result.status) +
                       "\nResolved remote host IP address: " + result.remoteAddress +
                       "\nRequest ID: " + requestId + "\nException name: " + info.code +
                       "\nError message: " + info.message + "\n" +
                       std::to_string(result.headers.size()) + " response headers:";
    for (const auto& [name, value] : result.headers) text += "\n" + name + " : " + value;
    return text;
}

}  // namespace sarnel::cloud
