// The remote connection form: ssh and WebSocket targets, history pills, last settings.
export { RemoteForm } from "./RemoteForm";
export { useRemoteForm, type RemoteFormController } from "./useRemoteForm";
