// The drives' sign-in records as the back end sends them: the status of a
// stored session (reply of the status commands and payload of the success
// events) and the reply of a started sign-in.
export interface GoogleDriveConnectionStatus {
  connected: boolean;
  account_id: string | null;
  email: string | null;
  display_name: string | null;
  expires_at: number | null;
  scopes: string[];
}

export interface OneDriveConnectionStatus {
  connected: boolean;
  account_id: string | null;
  display_name: string | null;
  user_principal_name: string | null;
  expires_at: number | null;
  scopes: string[];
}

export interface OAuthAuthorizationStart {
  authorization_url: string;
  state: string;
  redirect_uri: string;
  scopes: string[];
}
