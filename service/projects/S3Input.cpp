/*
 * Splits an object URL into bucket and key, builds an S3 client from the request's source
 * credentials and has it presign a GET URL for that object.
 */
#include "projects/S3Input.h"

#include "cloud/AwsCredentialHelper.h"
#include "cloud/S3Helper.h"
#include "cloud/S3Location.h"

namespace sarnel::projects {

std::string s3InputUrl(const core::Request& request, const std::string& objectUrl) {
    const cloud::S3Location where = cloud::splitS3Url(objectUrl);
    auto credentials =
        cloud::AwsCredentialHelper::create(request, cloud::AwsCredentialHelper::Source);
    cloud::S3Helper s3(*credentials);
    return s3.presignedGetUrl(where.bucket, where.key, cloud::S3Helper::kPresignedGetSeconds);
}

}  // namespace sarnel::projects
