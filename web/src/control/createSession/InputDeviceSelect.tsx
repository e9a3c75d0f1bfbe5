// The microphone choice of a session: the system default or one listed
// device, and, where the caller offers it, whether a missing device may fall
// back to the default. The list is read once; later plugging is not followed.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { classNames, Field, Select, Switch } from '../../foundation/kit';
import { errorText, logger } from '../../foundation/logger';
import {
  defaultEnumerateDevices,
  listMicrophonesWithLabels,
  requestMicrophoneAccess,
  type EnumerateDevices,
  type MicDevice,
} from '../../live/micAccess';

export interface InputDeviceFallback {
  enabled: boolean;
  onChange: (enabled: boolean) => void;
}

export interface InputDeviceSelectProps {
  /** A device id; empty for the system default microphone. */
  value: string;
  onChange: (deviceId: string) => void;
  enumerateDevices?: EnumerateDevices;
  requestAccess?: () => Promise<boolean>;
  fallback?: InputDeviceFallback;
  className?: string;
}

export function InputDeviceSelect({
  value,
  onChange,
  enumerateDevices = defaultEnumerateDevices,
  requestAccess = requestMicrophoneAccess,
  fallback,
  className,
}: InputDeviceSelectProps) {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<MicDevice[]>([]);

  // List the microphones once per pair of platform functions; a listing that
  // ends after the select has gone is dropped.
  useEffect(() => {
    let current = true;
    listMicrophonesWithLabels({ enumerateDevices, requestPermission: requestAccess }).then(
      (listed) => {
        if (current) setDevices(listed.filter((device) => device.deviceId !== ''));
      },
      (error: unknown) => {
        logger.warn('InputDeviceSelect: listing microphones failed', { error: errorText(error) });
        if (current) setDevices([]);
      },
    );
    return () => {
      current = false;
    };
  }, [enumerateDevices, requestAccess]);

  const showFallback = fallback !== undefined && value !== '';
  return (
    <div className={classNames('input-device-select', className)} data-testid="input-device-select">
      <Field
        label={t('session.inputDevice')}
        caption={showFallback ? undefined : t('session.inputDeviceCaption')}
      >
        <Select
          aria-label={t('session.inputDevice')}
          value={value}
          onChange={(event) => onChange(event.target.value)}
        >
          <option value="">{t('session.inputDeviceDefault')}</option>
          {devices.map((device) => (
            <option key={device.deviceId} value={device.deviceId}>
              {device.label || device.deviceId}
            </option>
          ))}
        </Select>
      </Field>
      {showFallback && (
        <Switch
          label={t('session.inputDeviceFallback')}
          checked={fallback.enabled}
          onCheckedChange={fallback.onChange}
          caption={fallback.enabled ? undefined : t('session.inputDeviceNoFallbackCaption')}
        />
      )}
    </div>
  );
}
