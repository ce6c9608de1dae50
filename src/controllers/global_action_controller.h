// GlobalActionController: create any objects from a manifest, and read, replace and
// delete one object of any kind.
//
//   POST   /v1/deploybyyaml                               Post
//   GET    /v1/:kind/namespace/:namespace/name/:name      GetYaml
//   GET    /v1/:kind/name/:name                           GetYaml
//   PUT    /v1/:kind/namespace/:namespace/name/:name      Put
//   PUT    /v1/:kind/name/:name                           Put
//   DELETE /v1/:kind/namespace/:namespace/name/:name      Delete
//   DELETE /v1/:kind/name/:name                           Delete
#pragma once

#include "kube/config.h"
#include "web/base_controller.h"

namespace controllers {

class GlobalActionController : public web::BaseController {
 public:
  void Post();
  void GetYaml();
  void Put();
  void Delete();

 private:
  // The request's client configuration; answers and stops when it cannot be built.
  kube::Config ConfigOrAnswer();
  // Builds the request's verber (configuration, manager); answers and stops on failure.
  template <typename F>
  void WithVerber(F&& f);
};

}  // namespace controllers
